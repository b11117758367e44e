#include "app/unattended_run.h"

#include <cerrno>

#include "inventory/firmware_kinds.h"
#include "inventory/ve_cam.h"
#include "util/private_files.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// The order in which forced kinds become jobs.
constexpr std::int32_t kForcedKindOrder[] = {FW_CPU1, FW_FPGA1, FW_FPGA2, FW_U3VMAN, FW_U3VMOD,
                                             FW_CPU2, FW_CPU3,  FW_CPU4,  FW_CPU5};

}  // namespace

void UnattendedRun::UpdateEnded(bool updated) {
  if (!updated && cmdline_ != nullptr) {
    cmdline_->exit_code = 2;
  }
}

void UnattendedRun::OnCycleFinished(bool emergency_pending) {
  if (!first_cycle_done_) {
    first_cycle_done_ = true;
    if (cmdline_ != nullptr && cmdline_->save_diag) {
      const std::string path = cmdline_->diag_path_given ? std::string(cmdline_->diag_path).substr(0, 519)
                                                         : cmdline_->default_report_path;
      errno = 0;
      if (host_.SaveReport(path)) {
        Log("The diagnostic report was written to %s\n", path.c_str());
      } else {
        const int reason = errno;
        Log("The diagnostic report could not be written to %s\n", path.c_str());
        if (reason != 0) {
          Log("%s\n", ReplaceFileFailure(path, reason).c_str());  // why, on a line of its own
        }
        if (cmdline_->exit_code == 0) {
          cmdline_->exit_code = kExitReportNotWritten;
        }
      }
    }
    // A repair asked for (the emergency option, or the model named for one) is of the broken camera,
    // wherever it stands among working ones.
    if (cmdline_ != nullptr && (cmdline_->emergency_fw_update || host_.EmergencyModelGiven())) {
      host_.MarkBrokenCamera();
    }
    for (const std::int32_t kind : kForcedKindOrder) {
      if (host_.FlowRunning() && cmdline_ != nullptr && cmdline_->firmwares.IsFW_Prog_Force(kind)) {
        // The running flow owns the job list: the forced pass is refused, not queued behind it.
        Log("A firmware update cannot start while another flow runs\n");
        UpdateEnded(false);
        break;
      }
      ForceProgramKind(kind);
    }
    if (jobs_from_command_line_ &&
        !host_.StartUpdateFlow(true, [this](bool updated) { UpdateEnded(updated); })) {
      UpdateEnded(false);
    }
  }
  if (!emergency_pending) {
    autoclose_ready_ = true;
  }
}

bool UnattendedRun::MayCloseNow(bool emergency_pending) const {
  // A flow started by the unattended work (or an emergency phase still to come) keeps the window open.
  return autoclose_ready_ && cmdline_ != nullptr && cmdline_->autoclose && !host_.FlowRunning() &&
         !emergency_pending;
}

void UnattendedRun::ForceProgramKind(std::int32_t kind) {
  veCam* camera = host_.MarkedCamera();
  if (camera == nullptr || cmdline_ == nullptr || !cmdline_->firmwares.IsFW_Prog_Force(kind)) {
    return;
  }
  if (!jobs_from_command_line_) {
    host_.ClearJobs();
  }
  jobs_from_command_line_ = true;
  if (camera->state == kStateBootLoader || camera->state == kStateFlashProblem) {
    return;  // its steps come with the model its repair is given: the repair decides what is programmed
  }
  const ProgrammingStep step = camera->GetProgrammingStep(kind);
  if (!step.valid) {
    UpdateEnded(false);  // a forced kind that makes no job is a firmware programming that failed
  }
  host_.AddJobFromStep(step);
}

}  // namespace ostrel
