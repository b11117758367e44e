#include "app/app_session.h"

#include "diagnostics/diagnostic_report.h"
#include "diagnostics/hardware_scan.h"
#include "server/download_signature.h"
#include "util/running_log.h"

namespace ostrel {

namespace {}  // namespace

AppSession::AppSession(const Ports& ports, CycleServices& services, OSTREL_CommandLine* cmdline,
                       const std::string& work_folder)
    : ports_(ports),
      services_(services),
      cmdline_(cmdline),
      controller_(std::make_unique<veCam_Controller>(ports, services, work_folder)),
      software_(DownloadSettings::Of(*ports.settings)) {
  if (cmdline_ != nullptr && cmdline_->emergency_fw_update) {
    controller_->AllowEmergencyUpdate();
  }
  if (cmdline_ != nullptr && cmdline_->disable_bw) {
    controller_->SkipBandwidthMeasurement();
  }
}

AppSession::~AppSession() {
  // Both steps run in the body, while every member still exists, so the shutdown order does not
  // hang on the order of the declarations.
  debug_log_.reset();
  controller_->StopWorker();
}

void AppSession::SetupProxy() {
  proxy_detected = false;
  proxy_used = false;
  if (ports_.proxy == nullptr) {
    return;
  }
  const ProxySettings system = ports_.proxy->CurrentUserProxy();
  if (!system.enabled) {
    return;
  }
  proxy_detected = true;
  // The user and password the system's address carries are offered too; they stay in memory only.
  proxy = ProxySettings{true, system.server, system.user, system.password};
  // The dialog edits a copy, so a refusal leaves proxy with the system's values.
  ProxySettings chosen = proxy;
  if (ports_.prompts->ConfigureProxy(&chosen)) {
    proxy = ProxySettings{true, chosen.server, chosen.user, chosen.password};
    controller_->SetProxy(proxy.server, proxy.user, proxy.password);
    software_.SetProxy(proxy.server.c_str(), proxy.user.c_str(), proxy.password.c_str());
  }
  proxy_used = true;
}

void AppSession::StartWorker() {
  if (!DownloadsAuthenticated(software_.settings())) {
    Log("%s\n", UnauthenticatedDownloadsText(software_.settings()).c_str());  // said once, at the start
  }
  scanning = 1;
  controller_->StartWorker();
}

void AppSession::StopWorker(const std::function<void()>& while_waiting) {
  debug_log_.reset();
  controller_->StopWorker(while_waiting);
}

bool AppSession::StartDebugLog() {
  debug_log_ = std::make_unique<DebugLogMonitor>(ports_.processes, ports_.clock);
  if (debug_log_->Start() != 0) {
    return false;
  }
  debug_log_->all_processes = 1;
  return true;
}

bool AppSession::LogAllProcesses(bool all) {
  if (!debug_log_ || !debug_log_->IsStarted()) {
    return false;
  }
  debug_log_->all_processes = all ? 1 : 0;
  controller_->EnableSiblingCheck(!all);
  return true;
}

bool AppSession::InstallHardwareDriver() {
  try {
    return InstallDriver(*ports_.hardware_info, controller_->work_folder());
  } catch (const Error& error) {
    Log("%s", error.what());
    return false;
  }
}

void AppSession::OpenViewer(const veCam* camera) {
  // Looked up before the camera is checked, so a missing package is reported even when no camera
  // is given.
  const std::optional<std::string> path = ports_.registry->ReadString(kPackageFolderKey, kPackageFolderValue);
  if (!path) {
    Log("GetRegistryValue - path %s, value_id %s, error %d\n", kPackageFolderKey, kPackageFolderValue, 2);
    ports_.prompts->MessageBox("Error", "Please download and install the Velmora Software Package",
                               PromptIcon::kError, PromptButtons::kOk);
    return;
  }
  if (camera == nullptr) {
    return;
  }
  const std::string viewer = path->substr(0, 519) + "/bin/veApiviewer";
  if (!ports_.shell->StartProgram(viewer, {"--select_cam_sn", camera->GetSerialNumber()})) {
    ports_.prompts->MessageBox(
        "Error", "veApiViewer is not installed. \nPlease download and install the Velmora Software Package",
        PromptIcon::kError, PromptButtons::kOk);
  }
}

PollResult AppSession::Poll() {
  PollResult result;
  result.status = controller_->GetStatus();
  result.cameras_changed = controller_->TakeCamerasChanged();
  if (scanning && controller_->cycle_done()) {
    scanning = 0;
    result.cycle_finished = true;
  }
  return result;
}

void AppSession::CheckForCameraChanges() {
  if (!scan_check_enabled || scanning) {
    return;
  }
  scan_check_running = 1;
  if (controller_->IsScanNeeded()) {
    RequestScan();
  }
  scan_check_running = 0;
}

void AppSession::RequestScan() {
  scanning = 1;
  controller_->RequestScan();
}

bool AppSession::WaitForPollDone() {
  // 51 looks with 100 ms after each give at most about 5.1 s. The first look comes before any
  // sleep, so an idle check costs no wait.
  for (int i = 0; i < 51; ++i) {
    if (!scan_check_running) {
      return true;
    }
    ports_.clock->SleepMs(100);
  }
  Log("Waiting for scanning is done failed\n");
  return false;
}

bool AppSession::EndIfSiblingRunning() {
  if (!controller_->IsSiblingProgramRunning()) {
    return false;
  }
  controller_->RequestEnd(ProgramEnd::kSiblingRunning);
  return true;
}

int AppSession::ExitCode() const {
  // A requested end wins over the command line: with exit_code 5 and an end requested, the result
  // is 1.
  if (controller_->end_requested() != ProgramEnd::kNone) {
    return 1;
  }
  return cmdline_ != nullptr ? cmdline_->exit_code : 0;
}

bool AppSession::SaveReport(const std::string& path) {
  DiagnosticReport report(*controller_, hw_tree_);
  if (!DownloadsAuthenticated(software_.settings())) {
    report.AddRemark(UnauthenticatedDownloadsText(software_.settings()));
  }
  return report.SaveReport(path, debug_log_.get());
}

}  // namespace ostrel
