#include "ui/update_flow.h"

#include "ui/ostrel_dlg.h"
#include "update/update_sequence.h"

namespace ostrel {

WindowUpdateFlow::WindowUpdateFlow(COstrelDlg& window, CycleServices& services)
    : window_(window), services_(services) {}

WindowUpdateFlow::~WindowUpdateFlow() = default;

bool WindowUpdateFlow::Start(bool quiet) {
  SequenceOptions options;
  if (const OSTREL_CommandLine* command_line = window_.command_line()) {
    options.offline = command_line->offline != 0;
    options.no_signature = command_line->fw_cpu_no_sign != 0;
    options.files = &command_line->firmwares;
  }
  options.proxy_used = window_.proxy_used;
  options.proxy = window_.proxy;
  const Ports& ports = window_.controller().ports();
  FirmwareUpdateSequence sequence(window_.controller(), *ports.prompts, *this, jobs_, options);
  FirmwareUpdateStart start(window_.controller(), services_, *ports.prompts, *ports.clock, *this, jobs_,
                            [&sequence] { return sequence.RunFirmwareUpdate(); });
  return start.StartFirmwareUpdate(quiet);
}

void WindowUpdateFlow::AddJobFromStep(const ProgrammingStep& step) {
  jobs_.AddJobFromStep(step, *window_.controller().ports().prompts);
}

veCam* WindowUpdateFlow::SelectedCamera() {
  return window_.CameraOfRow(window_.MarkedRow());
}

void WindowUpdateFlow::ChooseCameraModel(std::string* model, std::string* code) {
  CamModelDlg dialog(&window_, window_.controller().ports().debug);
  dialog.exec();
  *model = dialog.selected_model();
  *code = dialog.model_code();
}

ProgressWindow& WindowUpdateFlow::Progress() {
  if (!progress_) {
    progress_ = std::make_unique<ProgBarView>(*window_.progress());
  }
  return *progress_;
}

void WindowUpdateFlow::SetProgressCaption(const std::string& caption) {
  window_.progress()->setWindowTitle(QString::fromStdString(caption));
}

bool WindowUpdateFlow::WaitForPollDone() {
  return window_.WaitForPollDone();
}

void WindowUpdateFlow::SetScanCheckEnabled(bool enabled) {
  window_.scan_check_enabled = enabled ? 1 : 0;
}

std::int32_t WindowUpdateFlow::ProtocolSwitchMode() {
  return window_.protocol_switch_mode;
}

bool WindowUpdateFlow::JobsFromCommandLine() {
  return window_.jobs_from_command_line != 0;
}

void WindowUpdateFlow::SetEmergencyPending() {
  window_.emergency_pending = 1;
}

std::vector<std::string> WindowUpdateFlow::ListedDevicePaths() {
  std::vector<std::string> paths;
  const std::int32_t count = window_.controller().device_count;
  for (std::int32_t row = 0; row < count && row < kMaxCameras; ++row) {
    if (veCam* camera = window_.CameraOfRow(row)) {
      paths.push_back(camera->GetDevicePath());
    }
  }
  return paths;
}

}  // namespace ostrel
