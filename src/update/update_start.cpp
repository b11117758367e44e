/*
 * Takes the selected camera from a request to a running update. StartFirmwareUpdate first refuses
 * or asks, and every refusal made there comes before scanning is touched. It then collects the
 * work in the shared job list, where emergency, repair and switch jobs go in ahead of the
 * out-of-date components. StopScanning must succeed before the sequence callback runs, and
 * scanning is turned on again whichever way the callback ends.
 */
#include "update/update_start.h"

#include <algorithm>

#include "inventory/firmware_kinds.h"
#include "inventory/issue_ids.h"
#include "inventory/property_names.h"
#include "inventory/version.h"
#include "update/button_policy.h"
#include "util/fixed_text.h"
#include "util/running_log.h"

namespace ostrel {
namespace {

// With kCycleWaitMs this bounds the wait for the scan cycle: 19 tests, each failed one followed by
// 1000 ms, so about 19 seconds before giving up.
constexpr int kCycleTests = 19;
constexpr std::uint32_t kCycleWaitMs = 1000;
// Compared with ProtocolSwitchMode(). For a mode that is neither 1 nor 2 no switch jobs are
// queued.
constexpr int kSwitchToU3v = 1;
constexpr int kSwitchToOwn = 2;

}  // namespace

FirmwareUpdateStart::FirmwareUpdateStart(veCam_Controller& controller, CycleServices& services,
                                         Prompts& prompts, Clock& clock, UpdateWindow& window, JobList& jobs,
                                         std::function<bool()> run_sequence)
    : controller_(controller),
      services_(services),
      prompts_(prompts),
      clock_(clock),
      window_(window),
      jobs_(jobs),
      run_sequence_(std::move(run_sequence)) {}

void FirmwareUpdateStart::Error(const std::string& text) {
  prompts_.MessageBox("Error", text, PromptIcon::kError, PromptButtons::kOk);
}

bool FirmwareUpdateStart::Ask(const std::string& title, const std::string& text) {
  return prompts_.MessageBox(title, text, PromptIcon::kQuestion, PromptButtons::kYesNo) == PromptAnswer::kYes;
}

// On success the scan check stays disabled, and the caller has to enable it again after the
// sequence. Both failure paths enable it here, because the caller then returns at once.
bool FirmwareUpdateStart::StopScanning() {
  window_.SetScanCheckEnabled(false);
  if (!window_.WaitForPollDone()) {
    Error("Waiting for scanning stop failed.");
    window_.SetScanCheckEnabled(true);
    return false;
  }
  window_.SetProgressCaption("Waiting for device scan stop.");
  // The cycle is tested before each sleep, so one that has already ended costs no wait. The logged
  // number counts down from 19 to 1.
  for (int left = kCycleTests; left > 0; --left) {
    if (controller_.cycle_done()) {
      return true;
    }
    Log("Waiting for device scan stop %d\n", left);
    clock_.SleepMs(kCycleWaitMs);
  }
  window_.SetProgressCaption("Error waiting for enumeration done");
  Log("Error waiting for enumeration done\n");
  Error("Error waiting enumeration done");
  window_.SetScanCheckEnabled(true);
  return false;
}

// Each line starts with a newline because the result is appended straight to the one-line
// question. Lines about older offers are gathered apart so that they follow all the version lines.
// The queued test repeats the choice StartFirmwareUpdate makes when it adds jobs; change both
// together, or the question will list other components than those programmed.
std::string FirmwareUpdateStart::OfferLines(const veCam& camera) const {
  std::string lines;
  std::string older;
  for (const ProgrammingStep& step : camera.CopySteps()) {
    const bool queued =
        window_.JobsFromCommandLine()
            ? std::any_of(jobs_.jobs().begin(), jobs_.jobs().end(),
                          [&](const UpdateJob& job) { return job.kind == step.updater_par; })
            : controller_.issues.GetParamStatus(camera, step.ostrel_par.c_str()) == kParamWarning &&
                  !step.updater_desc.empty() && !step.updater_fname.empty();
    const std::string installed = camera.GetParam(step.ostrel_par.c_str());
    const std::string offered = camera.GetParam((step.ostrel_par + prop::kAvailSuffix).c_str());
    // A component with either version unknown gets no version line, since there is nothing to
    // compare, but that does not take it out of the update.
    if (queued && !installed.empty() && !offered.empty()) {
      lines += "\n" + step.ostrel_par + " " + InstalledToOffered(installed, offered);
    }
    if (queued && IsOfferedOlder(installed, offered)) {
      older += "\n" + OlderOfferLine(step.ostrel_par, installed, offered);
    }
  }
  return lines + older;
}

bool FirmwareUpdateStart::StartFirmwareUpdate(bool quiet) {
  IssueList& issues = controller_.issues;
  if (SoftwareUpdateOffered(issues)) {
    Error("Latest Velmora Software Package is not installed. Firmware cannot be updated.");
    return false;
  }
  veCam* camera = window_.SelectedCamera();
  // This block tests for null itself because the general check for a missing camera comes only
  // after it. The model and serial number are stored in the camera record, where the steps below
  // read them.
  if (camera != nullptr && (camera->state == kStateBootLoader || camera->state == kStateFlashProblem)) {
    // A camera that cannot say what it is: the user names its model.
    std::string model;
    std::string code;
    window_.ChooseCameraModel(&model, &code);
    if (model.empty()) {
      // Nothing to program by: a camera of unknown model is left as it is.
      Log("No camera model was chosen for the camera in its boot loader; nothing is programmed\n");
      return false;
    }
    camera->SetParamValue(prop::kModelName, model);
    // The family is the first two characters of the model, so "PE013MG" gives "PE". The model
    // cannot be empty here.
    camera->SetFamily(model.substr(0, 2));
    camera->SetParamValue(prop::kSerialNumber, code);
  }
  if (camera == nullptr || camera->state == kStateFree) {
    Error("No camera detected for update");
    return false;
  }
  // The repairs are of the placeholder selected; a broken camera beside it does not make this update one.
  if (camera->state == kStateBootLoader && issues.HasIssue(issue_id::kInvalidFirmware, "")) {
    // With quiet set, the && stops before Ask, so no question appears and the repair goes ahead.
    if (!quiet &&
        !Ask("Question - Emergency Firmware Update", "Do you want to update firmware in USB3 camera")) {
      return false;
    }
    // The camera got its model and family only just above, so the definitions are parsed now,
    // before its FW_CPU1 step is looked up.
    services_.ParseFirmwareDefinitions(*camera);
    jobs_.AddJobFromStep(camera->GetProgrammingStep(FW_CPU1), prompts_);
    window_.SetEmergencyPending(camera->BrokenDeviceLocation());
  } else if (camera->state == kStateFlashProblem &&
             issues.HasIssue(issue_id::kFlashFileSystemCorrupted, "")) {
    if (!quiet &&
        !Ask("Question - Emergency Firmware Update", "Do you want to fix USB3 camera flash file system")) {
      return false;
    }
    jobs_.AddJobByKind(FW_FFS_REPAIR);
    window_.SetEmergencyPending(camera->BrokenDeviceLocation());
  } else {
    // A camera in its boot loader or with a flash problem also comes here when the matching issue
    // is not in the list.
    const std::string serial = camera->GetSerialNumber();
    if (issues.HasIssue(issue_id::kUnsupportedUsb3Controller, serial)) {
      Error("Camera is connected to USB3 controller that is not supported. \n Fimware update not supported.");
      return false;
    }
    // Asked even when quiet is set: the risk needs the user's own consent.
    if (issues.HasIssue(issue_id::kUnsupportedControllerDriver, serial) &&
        !Ask("Question - Unsupported controller driver",
             "Camera is connected to USB3 controller with unsupported "
             "driver version.  Proceed with the firmware "
             "update at your own risk. ")) {
      return false;
    }
    const std::int32_t mode = window_.ProtocolSwitchMode();
    // Only the switch to USB3-Vision is refused for this driver; the switch back and a plain
    // update go on.
    if (mode == kSwitchToU3v && issues.HasIssue(issue_id::kNoUsb3VisionSwitch, serial)) {
      Error(
          "This camera is using driver, that does not support switch to USB3-Vision. Update camera driver "
          "(API) "
          "before switching.");
      return false;
    }
    if (!quiet) {
      // Model and serial number are cut to 100 characters each, which bounds the length of the
      // question.
      const FixedText<101> model(camera->GetParam(prop::kModelName));
      const FixedText<101> number(camera->GetParam(prop::kSerialNumber));
      // Each component it programs, installed → offered, on a line of its own; the user's Yes to an older
      // one is the request to program it, which the question says too.
      const std::string offers = mode == 0 ? OfferLines(*camera) : "";
      // During a protocol switch offers is empty, so the question names only the model and serial
      // number.
      if (!Ask("Question",
               Format("Do you want to update firmware in %s (sn:%s)?", model.c_str(), number.c_str()) +
                   offers)) {
        return false;
      }
    }
    // A switch rewrites the components of the new protocol that the camera's series has; one it does not
    // have is no part of the switch (the user chose a protocol, not that component).
    const auto add_switch_step = [&](std::int32_t kind) {
      const ProgrammingStep step = camera->GetProgrammingStep(kind);
      if (step.valid) {
        jobs_.AddJobFromStep(step, prompts_);
      } else {
        Log("The protocol switch leaves out firmware kind %d: this camera's series has no step for it\n",
            kind);
      }
    };
    // The kinds added with AddJobByKind are queued whether or not the camera has a step for them;
    // the others go through the check above.
    if (mode == kSwitchToU3v) {
      add_switch_step(FW_FPGA2);
      add_switch_step(FW_U3VMAN);
      jobs_.AddJobByKind(FW_MMDESC);
      jobs_.AddJobByKind(FW_U3VMOD);
    } else if (mode == kSwitchToOwn) {
      add_switch_step(FW_FPGA1);
      jobs_.AddJobByKind(FW_U3VMOD);
    }
  }

  window_.Progress().SetPosition(0);
  window_.Progress().Show(true);
  if (!StopScanning()) {
    return false;
  }
  window_.SetProgressCaption("Firmware update downloading...");
  // Jobs from the command line are the user's whole choice, so nothing is added to them here.
  // Otherwise this loop also runs after an emergency, repair or switch branch. A step without a
  // description or file name is passed over even when its parameter has a warning.
  if (!window_.JobsFromCommandLine()) {
    // The components whose installed version is out of date (a warning on their parameter).
    for (const ProgrammingStep& step : camera->CopySteps()) {
      if (issues.GetParamStatus(*camera, step.ostrel_par.c_str()) == kParamWarning &&
          !step.updater_desc.empty() && !step.updater_fname.empty()) {
        jobs_.AddJobFromStep(step, prompts_);
      }
    }
  }
  // An empty callback counts as a failed update; calling it would throw std::bad_function_call.
  const bool result = run_sequence_ ? run_sequence_() : false;
  window_.SetScanCheckEnabled(true);
  controller_.ForgetDeviceCount();
  return result;
}

}  // namespace ostrel
