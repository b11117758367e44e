/*
 * Builds the queue of firmware components to program, from a bare kind or from a programming step,
 * without queuing the same kind and operation twice.
 */
#include "update/update_job.h"

#include "firmware/fw_updater.h"

namespace ostrel {
namespace {

constexpr const char* kUndefinedFile = "(undef)";

}  // namespace

bool JobList::Has(int kind, int operation) const {
  for (const UpdateJob& job : jobs_) {
    if (job.kind == kind && job.operation == operation) {
      return true;
    }
  }
  return false;
}

void JobList::AddJobByKind(int kind) {
  for (UpdateJob& job : jobs_) {
    if (job.kind == kind) {
      // The queued job keeps its place and its file; only the operation changes.
      job.operation = kOperationProgram;
      return;
    }
  }
  UpdateJob job;
  job.kind = kind;
  job.description = "firmware";
  job.file_path = kUndefinedFile;
  jobs_.push_back(job);
}

void JobList::AddJobFromStep(const ProgrammingStep& step, Prompts& prompts) {
  if (!step.valid) {
    prompts.MessageBox("Invalid firmware option",
                       "The selected firmware option is not supported by this camera.", PromptIcon::kError,
                       PromptButtons::kOk);
    return;
  }
  UpdateJob job;
  job.kind = step.updater_par;
  job.camera_type = step.updater_cam_type;
  job.description = step.updater_desc;
  // A step file "a.bin" becomes "temp/a.bin"; a step without one gets the marker, not a bare
  // folder path.
  job.file_path = step.updater_fname.empty() ? std::string(kUndefinedFile) : "temp/" + step.updater_fname;
  job.fw_start = step.fw_start;
  job.fw_start_set = step.fw_start_set;
  job.fw_stop = step.fw_stop;
  job.fw_stop_set = step.fw_stop_set;
  job.pub_file = step.pub_file;
  job.ccd = step.ccd;
  // The first job wins: a later step of the same kind is dropped, even with another file.
  if (!Has(job.kind, job.operation)) {
    jobs_.push_back(job);
  }
}

}  // namespace ostrel
