#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/programming_step.h"
#include "platform/prompts.h"

namespace ostrel {

// One firmware component to program into the camera.
struct UpdateJob {
  int operation = 2;  // 2 program, 1 verify only; every job placed in the list programs
  int kind = 0;
  int camera_type = 0;
  std::string description;
  std::string file_path;  // "temp/" and the step's file name, or "(undef)"
  std::uint32_t fw_start = 0;
  bool fw_start_set = false;
  std::uint32_t fw_stop = 0;
  bool fw_stop_set = false;
  std::string pub_file;  // the image's name on the update server
  bool ccd = false;
};

// The main window's list of update jobs: in the order added, never two of the same kind and operation.
class JobList {
 public:
  void ClearJobs() { jobs_.clear(); }
  // A job for a kind alone (no file, no step), or the kind's job made a program job again.
  void AddJobByKind(int kind);
  // A job from a programming step; an invalid step shows "Invalid firmware option" and adds nothing.
  void AddJobFromStep(const ProgrammingStep& step, Prompts& prompts);

  const std::vector<UpdateJob>& jobs() const { return jobs_; }

 private:
  bool Has(int kind, int operation) const;

  std::vector<UpdateJob> jobs_;
};

}  // namespace ostrel
