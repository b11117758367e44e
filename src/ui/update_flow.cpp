#include "ui/update_flow.h"

#include <QCoreApplication>
#include <algorithm>
#include <sstream>

#include "app/app_session.h"
#include "app/firmware_flow.h"
#include "firmware/cam_model_selection.h"
#include "inventory/firmware_kinds.h"
#include "inventory/issue_ids.h"
#include "inventory/property_names.h"
#include "inventory/version.h"
#include "platform/settings.h"
#include "ui/gui_thread.h"
#include "util/running_log.h"

namespace ostrel {

UpdateFlowController::UpdateFlowController(AppSession& session, CycleServices& services, UpdateFlowView& view)
    : session_(session), services_(services), view_(view) {}

// The flow's thread uses this object's members, so they must outlive it.
UpdateFlowController::~UpdateFlowController() {
  WaitUntilEnded();
}

bool UpdateFlowController::StartUpdateFlow(bool quiet, Done after) {
  // Both refusals come before BeginFlow, so they leave the window's controls as they were and do
  // not call `after`.
  if (view_.FlowRunning() || view_.ProgressWindow() == nullptr) {
    Log("A firmware update cannot start while another flow runs\n");
    return false;
  }
  view_.BeginFlow();
  const bool started = Start(quiet, [this, after = std::move(after)](bool updated) {
    // EndFlow comes before `after`, so that `after` meets a window whose flow has ended.
    view_.EndFlow();
    if (after) {
      after(updated);
    }
  });
  // A flow that was not taken never reaches the callback, so BeginFlow is undone here.
  if (!started) {
    view_.EndFlow();
  }
  return started;
}

void UpdateFlowController::StartFirmwareUpdate(bool quiet, Done after) {
  // Tested before the jobs are cleared, because a running flow works from the same list.
  if (view_.FlowRunning()) {
    return;
  }
  jobs_.ClearJobs();
  StartUpdateFlow(quiet, [this, after = std::move(after)](bool updated) {
    if (updated) {
      // The old records describe the cameras before the update, so they are dropped before the new
      // scan is requested.
      session_.controller().ClearAllCameras();
      session_.RequestScan();
    }
    if (after) {
      after(updated);
    }
  });
}

bool UpdateFlowController::Ask(const char* question) {
  return session_.ports().prompts->MessageBox("Question", question, PromptIcon::kQuestion,
                                              PromptButtons::kYesNo) == PromptAnswer::kYes;
}

void UpdateFlowController::ShowMessage(const char* title, const char* text, PromptIcon icon) {
  session_.ports().prompts->MessageBox(title, text, icon, PromptButtons::kOk);
}

namespace {

constexpr const char* kU3vProtocol = "USB3 Vision Protocol";
constexpr const char* kOwnProtocol = "Velmora PA Protocol";

// What a switch in `mode` writes into the camera besides its protocol setting: the firmware of the
// protocol it switches to, and every component that is out of date, with the versions it has and gets.
std::string SwitchRewrites(const veCam& camera, const IssueList& issues, std::int32_t mode) {
  std::vector<std::string> named;
  std::string text;
  const auto add = [&](const std::string& name) {
    if (name.empty() || std::find(named.begin(), named.end(), name) != named.end()) {
      return;
    }
    named.push_back(name);
    const std::string now = camera.GetParam(name.c_str());
    const std::string offered = camera.GetParam((name + prop::kAvailSuffix).c_str());
    const std::string versions = now.empty()       ? (offered.empty() ? "" : " \u2192 " + offered)
                                 : offered.empty() ? " " + now
                                                   : " " + InstalledToOffered(now, offered);
    text += (text.empty() ? "" : ", ") + name + versions;
  };
  const std::vector<std::int32_t> kinds =
      mode == 1 ? std::vector<std::int32_t>{FW_FPGA2, FW_U3VMAN} : std::vector<std::int32_t>{FW_FPGA1};
  for (const std::int32_t kind : kinds) {
    if (const ProgrammingStep step = camera.GetProgrammingStep(kind); step.valid) {
      add(step.ostrel_par);
    }
  }
  for (const ProgrammingStep& step : camera.CopySteps()) {
    if (issues.GetParamStatus(camera, step.ostrel_par.c_str()) == kParamWarning) {
      add(step.ostrel_par);
    }
  }
  return "The switch also rewrites the camera's " + (text.empty() ? std::string() : text + " and its ") +
         "protocol setting.";
}

}  // namespace

void UpdateFlowController::SwitchProtocol() {
  // Cleared first, so that the test for 0 below sees only what this call's answers chose.
  switch_mode_ = 0;
  veCam* camera = view_.MarkedCamera();
  if (camera == nullptr) {
    ShowMessage("Error", "No camera is selected for switch mode", PromptIcon::kError);
    return;
  }
  const IssueList& issues = session_.controller().issues;
  if (camera->can_switch_to_u3v) {
    const std::string question =
        "Do you want to switch camera mode to USB3 Vision Standard?\n" + SwitchRewrites(*camera, issues, 1);
    if (!Ask(question.c_str())) {
      return;
    }
    switch_mode_ = 1;
  }
  if (camera->can_switch_to_own) {
    const std::string question =
        "Do you want to switch camera mode to Velmora PA Protocol?\n" + SwitchRewrites(*camera, issues, 2);
    if (!Ask(question.c_str())) {
      return;
    }
    switch_mode_ = 2;
  }
  // Still 0 means that the camera allows neither direction; a declined question has already
  // returned.
  if (switch_mode_ == 0) {
    ShowMessage("Error", "No change was requested", PromptIcon::kError);
    return;
  }
  // The switch ends as a plain update would start again: with mode 0, so that a later update leaves the
  // U3V flag alone. What the camera uses now is read from it once it is back.
  const std::string serial = camera->GetSerialNumber();
  StartFirmwareUpdate(true, [this, serial](bool updated) {
    // Read before it is cleared, since it decides which protocol to expect. The flow itself worked
    // from its own copy, flow_switch_mode_.
    const std::int32_t mode = switch_mode_;
    switch_mode_ = 0;
    if (updated) {
      pending_switch_ = PendingSwitch{serial, mode == 1 ? kU3vProtocol : kOwnProtocol, 3};
      view_.SayDone("The protocol switch was written; the camera is read again to see what it uses.");
    } else {
      view_.SayDone(NotUpdatedText("protocol switch"));
    }
  });
}

void UpdateFlowController::OnCycleFinished() {
  if (!pending_switch_) {
    return;
  }
  const veCam* camera = session_.controller().FindCameraBySerial(pending_switch_->serial);
  // The camera is looked up by serial number because the update emptied the list. One that is
  // listed but not yet diagnosed counts as not back.
  if (camera == nullptr || camera->state < kStateDiagnosedOk) {
    // Starting from 3, the first two cycles without the camera count down to 2 and 1 in silence;
    // the third reaches 0 and reports it.
    if (--pending_switch_->cycles_left <= 0) {
      pending_switch_.reset();
      Tell("The camera did not come back after the protocol switch; check its connection.",
           PromptIcon::kWarning);
    }
    return;
  }
  const std::string now = camera->GetParam(prop::kProtocol);
  // Copied and reset before Tell opens its box, so that a cycle ending meanwhile finds nothing
  // pending and does not report twice.
  const PendingSwitch pending = *pending_switch_;
  pending_switch_.reset();
  // A camera of another family than PA names no protocol in the maker's mode: it took the switch when it no
  // longer starts in USB3 Vision mode.
  const bool u3v_now = camera->protocol == kProtocolU3V;
  // True when both sides agree: a switch to USB3 Vision needs the camera in that mode, a switch
  // away needs it out of it.
  if (u3v_now == (pending.protocol == kU3vProtocol)) {
    Tell("The camera now uses the " + pending.protocol + ".", PromptIcon::kInformation);
  } else {
    Tell("The protocol switch did not take: the camera still uses the " +
             (now.empty() ? std::string("protocol it had") : now) + ".",
         PromptIcon::kWarning);
  }
}

void UpdateFlowController::Tell(const std::string& text, PromptIcon icon) {
  view_.SayDone(text);
  ShowMessage("Switch protocol", text.c_str(), icon);
}

std::string UpdateFlowController::NotUpdatedText(const char* what) const {
  if (progress_ == nullptr || !progress_->shown()) {
    return std::string("The ") + what + " did not start.";
  }
  if (progress_->cancelled()) {
    return std::string("The ") + what + " was cancelled before anything was written to the camera.";
  }
  // The reason as the progress window said it last, on one line: the window may be closed by now.
  std::string reason;
  std::istringstream lines(progress_->last_status());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      reason += (reason.empty() ? "" : "; ") + line;
    }
  }
  return std::string("The ") + what + " did not finish" + (reason.empty() ? "." : ": " + reason);
}

void UpdateFlowController::RunEmergencyPhase(Done done) {
  if (!session_.emergency_pending || view_.FlowRunning()) {
    return;  // it waits for a cycle that ends with no flow running
  }
  session_.emergency_pending = 0;
  jobs_.ClearJobs();
  std::string location;
  {
    const MutexLock lock(emergency_mutex_);
    location = emergency_location_;
  }
  // Phase 2 writes to the camera that came back where the repaired device was, never to another one the
  // list happens to mark.
  if (!location.empty() && !view_.MarkCameraAt(location)) {
    Log("The camera started in phase 1 is not listed at %s: the second emergency phase is not run\n",
        location.c_str());
    done(false);
    return;
  }
  veCam* camera = view_.MarkedCamera();
  if (camera != nullptr) {
    AddJobFromStep(camera->GetProgrammingStep(FW_CPU1));
  }
  const bool back = location.empty() ? !session_.controller().issues.HasIssue(issue_id::kInvalidFirmware, "")
                                     : camera != nullptr && camera->state != kStateBootLoader;
  if (back && !StartUpdateFlow(true, done)) {
    done(false);
  }
}

bool UpdateFlowController::Start(bool quiet, Done done) {
  if (thread_.Running() || view_.ProgressWindow() == nullptr) {
    return false;
  }
  if (!progress_) {
    progress_ = std::make_unique<PostedProgBarView>(*view_.ProgressWindow());
  }
  // What the flow reads of the window is taken now, on the window thread: the camera the panel shows is
  // the one updated, whatever the user marks while the flow runs.
  progress_->Forget();
  camera_ = view_.MarkedCamera();
  flow_switch_mode_ = switch_mode_;
  jobs_from_command_line_ = view_.JobsFromCommandLine();
  done_ = std::move(done);
  return thread_.Start([this, quiet] {
    const bool updated = Run(quiet);
    return [this, updated] { Finished(updated); };
  });
}

bool UpdateFlowController::Run(bool quiet) {
  return RunFirmwareFlow(session_, services_, *this, jobs_, quiet);
}

void UpdateFlowController::Finished(bool updated) {
  if (Done done = std::move(done_)) {
    done(updated);
  }
}

void UpdateFlowController::WaitUntilEnded() {
  thread_.WaitUntilEnded();
}

void UpdateFlowController::AddJobFromStep(const ProgrammingStep& step) {
  jobs_.AddJobFromStep(step, *session_.ports().prompts);
}

void UpdateFlowController::ChooseCameraModel(std::string* model, std::string* code) {
  // A run nobody watches shows no dialog, which would wait for ever: the model comes from the setting.
  const std::string prompts = session_.ports().settings->Get(settings::kPrompts);
  const OSTREL_CommandLine* command_line = session_.command_line();
  if ((command_line != nullptr && command_line->hide_ui != 0) || prompts == "yes" || prompts == "no") {
    CamModelSelection selection(session_.ports().debug, session_.controller().work_folder());
    if (const std::string why =
            selection.ChooseUnattended(session_.ports().settings->Get(settings::kEmergencyModel));
        !why.empty()) {
      Log("%s\n", why.c_str());
    }
    *model = selection.selected_model;
    *code = selection.model_code;
    return;
  }
  // An empty list to choose from would leave the user with a disabled OK and no reason: say why instead.
  CamModelSelection listed(session_.ports().debug, session_.controller().work_folder());
  listed.LoadModels();
  if (listed.ListedModels().empty()) {
    session_.ports().prompts->MessageBox(
        "Firmware Update",
        "The update server's product list names no USB3 camera model, so the model of the camera in its "
        "boot loader cannot be chosen. Nothing was programmed.",
        PromptIcon::kWarning, PromptButtons::kOk);
    return;
  }
  OnGuiThread([&] {
    CamModelDlg dialog(view_.DialogParent(), session_.ports().debug, session_.controller().work_folder());
    dialog.exec();
    *model = dialog.selected_model();
    *code = dialog.model_code();
  });
}

ProgressWindow& UpdateFlowController::Progress() {
  // Valid once Start has run, which creates the view before it launches the thread that asks for
  // it.
  return *progress_;
}

void UpdateFlowController::SetProgressCaption(const std::string& caption) {
  progress_->SetCaption(caption);
}

bool UpdateFlowController::WaitForPollDone() {
  return session_.WaitForPollDone();
}

void UpdateFlowController::SetScanCheckEnabled(bool enabled) {
  session_.scan_check_enabled = enabled ? 1 : 0;
}

void UpdateFlowController::SetEmergencyPending(const std::string& location) {
  {
    const MutexLock lock(emergency_mutex_);
    emergency_location_ = location;
  }
  session_.emergency_pending = 1;
}

std::vector<std::string> UpdateFlowController::ListedDevicePaths() {
  std::vector<std::string> paths;
  OnGuiThread([&] {
    const std::int32_t count = session_.controller().device_count();
    for (std::int32_t row = 0; row < count && row < kMaxCameras; ++row) {
      if (veCam* camera = view_.CameraOfRow(row)) {
        paths.push_back(camera->GetDevicePath());
      }
    }
  });
  return paths;
}

}  // namespace ostrel
