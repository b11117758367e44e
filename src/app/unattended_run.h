#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/command_line.h"
#include "inventory/programming_step.h"

namespace ostrel {

class veCam;

// What the unattended work of the command line needs of the program around it.
class UnattendedHost {
 public:
  virtual ~UnattendedHost() = default;

  // A flow that changes a camera runs; no other may start.
  virtual bool FlowRunning() const = 0;
  // The camera the window shows (after a scan, the first one listed); none while no camera is listed.
  virtual veCam* MarkedCamera() = 0;
  // Marks the placeholder of a camera with broken firmware (in its boot loader, or with a broken flash);
  // false when the list shows none.
  virtual bool MarkBrokenCamera() = 0;
  // The user named the model for an unattended repair (OSTREL_EMERGENCY_MODEL).
  virtual bool EmergencyModelGiven() const = 0;
  virtual void ClearJobs() = 0;
  virtual void AddJobFromStep(const ProgrammingStep& step) = 0;
  // Starts the firmware update with the jobs queued; `after` gets its result. False when it did not start.
  virtual bool StartUpdateFlow(bool quiet, std::function<void(bool updated)> after) = 0;
  virtual bool SaveReport(const std::string& path) = 0;
};

// The unattended work of the command line, done once after the first scan cycle: the diagnostic report,
// the forced firmware kinds as one update of the marked camera, exit code 2 for an update that failed, and
// the moment the window may close by itself.
class UnattendedRun {
 public:
  UnattendedRun(OSTREL_CommandLine* cmdline, UnattendedHost& host) : cmdline_(cmdline), host_(host) {}

  // At the end of every scan cycle; `emergency_pending` says that the second emergency phase is still to
  // come.
  void OnCycleFinished(bool emergency_pending);
  // -autoclose, the first cycle handled, and no flow running or still to come.
  bool MayCloseNow(bool emergency_pending) const;
  // The result of an update the run (or an emergency phase) started: a failure leaves exit code 2.
  void UpdateEnded(bool updated);

  bool first_cycle_done() const { return first_cycle_done_; }
  // The update jobs came from the command line (the forced kinds), not from the server.
  bool jobs_from_command_line() const { return jobs_from_command_line_; }

 private:
  void ForceProgramKind(std::int32_t kind);

  OSTREL_CommandLine* cmdline_;
  UnattendedHost& host_;
  bool first_cycle_done_ = false;
  bool autoclose_ready_ = false;
  bool jobs_from_command_line_ = false;
};

}  // namespace ostrel
