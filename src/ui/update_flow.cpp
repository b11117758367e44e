#include "ui/update_flow.h"

#include <QCoreApplication>

#include "app/app_session.h"
#include "app/firmware_flow.h"
#include "inventory/issue_ids.h"
#include "ui/gui_thread.h"
#include "util/running_log.h"

namespace ostrel {

UpdateFlowController::UpdateFlowController(AppSession& session, CycleServices& services, UpdateFlowView& view)
    : session_(session), services_(services), view_(view) {}

UpdateFlowController::~UpdateFlowController() {
  WaitUntilEnded();
}

bool UpdateFlowController::StartUpdateFlow(bool quiet, Done after) {
  if (view_.FlowRunning() || view_.ProgressWindow() == nullptr) {
    Log("A firmware update cannot start while another flow runs\n");
    return false;
  }
  view_.BeginFlow();
  const bool started = Start(quiet, [this, after = std::move(after)](bool updated) {
    view_.EndFlow();
    if (after) {
      after(updated);
    }
  });
  if (!started) {
    view_.EndFlow();
  }
  return started;
}

void UpdateFlowController::StartFirmwareUpdate(bool quiet, Done after) {
  if (view_.FlowRunning()) {
    return;
  }
  jobs_.ClearJobs();
  StartUpdateFlow(quiet, [this, after = std::move(after)](bool updated) {
    if (updated) {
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

void UpdateFlowController::SwitchProtocol() {
  switch_mode_ = 0;
  veCam* camera = view_.MarkedCamera();
  if (camera == nullptr) {
    ShowMessage("Error", "No camera is selected for switch mode", PromptIcon::kError);
    return;
  }
  if (camera->can_switch_to_u3v) {
    if (!Ask("Do you want to switch camera mode to USB3 Vision Standard?")) {
      return;
    }
    switch_mode_ = 1;
  }
  if (camera->can_switch_to_own) {
    if (!Ask("Do you want to switch camera mode to Velmora PA Protocol?")) {
      return;
    }
    switch_mode_ = 2;
  }
  if (switch_mode_ == 0) {
    ShowMessage("Error", "No change was requested", PromptIcon::kError);
    return;
  }
  // The switch ends as a plain update would start again: with mode 0, so that a later update leaves the
  // U3V flag alone; a switch that worked says so (one that failed shows why in the progress window).
  StartFirmwareUpdate(true, [this](bool updated) {
    const std::int32_t mode = switch_mode_;
    switch_mode_ = 0;
    if (updated) {
      const char* now = mode == 1 ? "The camera now uses the USB3 Vision protocol."
                                  : "The camera now uses the Velmora PA Protocol.";
      ShowMessage("Switch protocol", now, PromptIcon::kInformation);
      view_.SayDone(now);
    } else {
      view_.SayDone(NotUpdatedText("protocol switch"));
    }
  });
}

std::string UpdateFlowController::NotUpdatedText(const char* what) const {
  if (progress_ == nullptr || !progress_->shown()) {
    return std::string("The ") + what + " did not start.";
  }
  if (progress_->cancelled()) {
    return std::string("The ") + what + " was cancelled before anything was written to the camera.";
  }
  return std::string("The ") + what + " did not finish; the progress window says why.";
}

void UpdateFlowController::RunEmergencyPhase(Done done) {
  if (!session_.emergency_pending || view_.FlowRunning()) {
    return;  // it waits for a cycle that ends with no flow running
  }
  session_.emergency_pending = 0;
  jobs_.ClearJobs();
  if (veCam* camera = view_.MarkedCamera()) {
    AddJobFromStep(camera->GetProgrammingStep(FW_CPU1));
  }
  if (!session_.controller().issues.HasIssue(issue_id::kInvalidFirmware, "") &&
      !StartUpdateFlow(true, done)) {
    done(false);
  }
}

bool UpdateFlowController::Start(bool quiet, Done done) {
  if (running_ || view_.ProgressWindow() == nullptr) {
    return false;
  }
  if (thread_.joinable()) {
    thread_.join();  // the previous flow's thread, already past its end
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
  running_ = true;
  thread_ = std::thread([this, quiet] {
    const bool updated = Run(quiet);
    QMetaObject::invokeMethod(
        &receiver_, [this, updated] { Finished(updated); }, Qt::QueuedConnection);
  });
  return true;
}

bool UpdateFlowController::Run(bool quiet) {
  return RunFirmwareFlow(session_, services_, *this, jobs_, quiet);
}

void UpdateFlowController::Finished(bool updated) {
  if (thread_.joinable()) {
    thread_.join();
  }
  running_ = false;
  if (Done done = std::move(done_)) {
    done(updated);
  }
}

void UpdateFlowController::WaitUntilEnded() {
  while (running_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

void UpdateFlowController::AddJobFromStep(const ProgrammingStep& step) {
  jobs_.AddJobFromStep(step, *session_.ports().prompts);
}

void UpdateFlowController::ChooseCameraModel(std::string* model, std::string* code) {
  OnGuiThread([&] {
    CamModelDlg dialog(view_.DialogParent(), session_.ports().debug);
    dialog.exec();
    *model = dialog.selected_model();
    *code = dialog.model_code();
  });
}

ProgressWindow& UpdateFlowController::Progress() {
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

void UpdateFlowController::SetEmergencyPending() {
  session_.emergency_pending = 1;
}

std::vector<std::string> UpdateFlowController::ListedDevicePaths() {
  std::vector<std::string> paths;
  OnGuiThread([&] {
    const std::int32_t count = session_.controller().device_count;
    for (std::int32_t row = 0; row < count && row < kMaxCameras; ++row) {
      if (veCam* camera = view_.CameraOfRow(row)) {
        paths.push_back(camera->GetDevicePath());
      }
    }
  });
  return paths;
}

}  // namespace ostrel
