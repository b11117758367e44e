#include "ui/update_flow.h"

#include <QCoreApplication>
#include <exception>

#include "ui/gui_thread.h"
#include "ui/ostrel_dlg.h"
#include "update/update_sequence.h"
#include "util/running_log.h"

namespace ostrel {

WindowUpdateFlow::WindowUpdateFlow(COstrelDlg& window, CycleServices& services)
    : window_(window), services_(services) {}

WindowUpdateFlow::~WindowUpdateFlow() {
  WaitUntilEnded();
}

bool WindowUpdateFlow::Start(bool quiet, Done done) {
  if (running_ || window_.progress() == nullptr) {
    return false;
  }
  if (thread_.joinable()) {
    thread_.join();  // the previous flow's thread, already past its end
  }
  if (!progress_) {
    progress_ = std::make_unique<PostedProgBarView>(*window_.progress());
  }
  // What the flow reads of the window is taken now, on the window thread: the camera the panel shows is
  // the one updated, whatever the user marks while the flow runs.
  camera_ = window_.CameraOfRow(window_.MarkedRow());
  switch_mode_ = window_.protocol_switch_mode;
  jobs_from_command_line_ = window_.jobs_from_command_line != 0;
  done_ = std::move(done);
  running_ = true;
  thread_ = std::thread([this, quiet] {
    const bool updated = Run(quiet);
    QMetaObject::invokeMethod(
        &window_, [this, updated] { Finished(updated); }, Qt::QueuedConnection);
  });
  return true;
}

bool WindowUpdateFlow::Run(bool quiet) {
  SequenceOptions options;
  if (const OSTREL_CommandLine* command_line = window_.command_line()) {
    options.offline = command_line->offline != 0;
    options.no_signature = command_line->fw_cpu_no_sign != 0;
    options.files = &command_line->firmwares;
  }
  options.proxy_used = window_.proxy_used;
  options.proxy = window_.proxy;
  const Ports& ports = window_.controller().ports();
  try {
    FirmwareUpdateSequence sequence(window_.controller(), *ports.prompts, *this, jobs_, options);
    FirmwareUpdateStart start(window_.controller(), services_, *ports.prompts, *ports.clock, *this, jobs_,
                              [&sequence] { return sequence.RunFirmwareUpdate(); });
    return start.StartFirmwareUpdate(quiet);
  } catch (const std::exception& error) {
    // Whatever escapes the flow ends it as failed; the thread must not take the program with it.
    Log("Firmware update error %s\n", error.what());
    SetScanCheckEnabled(true);
    return false;
  }
}

void WindowUpdateFlow::Finished(bool updated) {
  if (thread_.joinable()) {
    thread_.join();
  }
  running_ = false;
  if (Done done = std::move(done_)) {
    done(updated);
  }
}

void WindowUpdateFlow::WaitUntilEnded() {
  while (running_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

void WindowUpdateFlow::AddJobFromStep(const ProgrammingStep& step) {
  jobs_.AddJobFromStep(step, *window_.controller().ports().prompts);
}

void WindowUpdateFlow::ChooseCameraModel(std::string* model, std::string* code) {
  OnGuiThread([&] {
    CamModelDlg dialog(&window_, window_.controller().ports().debug);
    dialog.exec();
    *model = dialog.selected_model();
    *code = dialog.model_code();
  });
}

ProgressWindow& WindowUpdateFlow::Progress() {
  return *progress_;
}

void WindowUpdateFlow::SetProgressCaption(const std::string& caption) {
  progress_->SetCaption(caption);
}

bool WindowUpdateFlow::WaitForPollDone() {
  return window_.WaitForPollDone();
}

void WindowUpdateFlow::SetScanCheckEnabled(bool enabled) {
  window_.scan_check_enabled = enabled ? 1 : 0;
}

void WindowUpdateFlow::SetEmergencyPending() {
  window_.emergency_pending = 1;
}

std::vector<std::string> WindowUpdateFlow::ListedDevicePaths() {
  std::vector<std::string> paths;
  OnGuiThread([&] {
    const std::int32_t count = window_.controller().device_count;
    for (std::int32_t row = 0; row < count && row < kMaxCameras; ++row) {
      if (veCam* camera = window_.CameraOfRow(row)) {
        paths.push_back(camera->GetDevicePath());
      }
    }
  });
  return paths;
}

}  // namespace ostrel
