#include "diagnostics/host_setup.h"

#include "inventory/issue_ids.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/host_setup_findings.h"
#include "diagnostics/usb_host_facts.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "platform/settings.h"
#include "util/fixed_text.h"

namespace ostrel {

namespace {

// usbfs_memory_mb below this (0 means no limit) starves USB3 cameras' transfers.
constexpr long kUsbfsMemoryMb = 1000;
// The "host setup" property shows this much of its findings' details.
constexpr std::size_t kHostSetupShown = 300;

// A listed camera on USB: the diagnosis found its USB link, unless this user could not even open it.
bool IsUsbCamera(const veCam& camera) {
  return camera.state != kStateFree &&
         (camera.Facts().usb_link != UsbLink::kUnknown || camera.HostAccess().issue != 0);
}

std::filesystem::path SysfsRoot(const Settings& settings) {
  return settings.Get(settings::kSysfsRoot);
}

void CheckUsbfsMemory(veCam_Controller& controller) {
  std::ifstream file(SysfsRoot(*controller.ports().settings) /
                     "sys/module/usbcore/parameters/usbfs_memory_mb");
  std::string text;
  if (!(file >> text) || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return;  // not told: nothing to say
  }
  const long megabytes = std::strtol(text.c_str(), nullptr, 10);
  if (megabytes != 0 && megabytes < kUsbfsMemoryMb) {
    controller.issues.NewPublicIssue(issue_id::kUsbMemoryTooLow, kIssueWarning, "", "",
                                     UsbfsMemoryDetails(text).c_str());
  }
}

// Autosuspend and U1/U2 on the camera's own device. A hub above it stays awake while the camera is active,
// so a hub's autosuspend alone is no finding; with the camera's, the hubs that also suspend are named.
std::string PowerSavingDetails(const UsbDevicePlace& place) {
  PowerSavingFinding finding;
  const std::vector<std::string> suspending = AutosuspendOnPath(place);
  if (!suspending.empty() && suspending.front() == place.position) {
    finding.autosuspend = place.position;
    finding.suspending_hubs.assign(suspending.begin() + 1, suspending.end());
  }
  if (LinkPowerManagementOn(place)) {
    finding.lpm = place.position;
  }
  return finding.Details();
}

}  // namespace

UsbDeviceIndex CameraUsbDevices(const Settings& settings) {
  return UsbDeviceIndex(SysfsRoot(settings), settings.Get(settings::kVendorId));
}

UsbAccessProblem CheckUsbAccess(const Ports& ports, const veCam& camera) {
  // Only a USB camera has a device among the USB devices; one that could not be read has no interface yet.
  const std::optional<UsbDevicePlace> place =
      ports.usb3 != nullptr ? CameraUsbDevices(*ports.settings).Find(camera.GetSerialNumber()) : std::nullopt;
  if (!place) {
    return {};
  }
  const int error = ports.usb3->CheckAccess(place->position);
  UsbAccessFinding finding;
  finding.node = place->node;
  finding.position = place->position;
  if (error == EACCES || error == EPERM) {
    return {issue_id::kUsbNodeDenied, finding.Details()};
  }
  if (error == EBUSY) {
    finding.claimed = true;
    if (const std::optional<NodeHolder> holder = FindNodeHolder(SysfsRoot(*ports.settings), place->node)) {
      finding.holder = holder->name;
      finding.holder_pid = holder->pid;
    }
    return {issue_id::kUsbDeviceClaimed, finding.Details()};
  }
  return {};
}

void DiagnoseCameraHostSetup(const DiagnosisContext& context, veCam& camera,
                             const UsbDeviceIndex& usb_devices) {
  std::vector<std::pair<std::int32_t, std::string>> findings;
  const UsbAccessProblem access = camera.HostAccess();
  if (access.issue != 0) {
    findings.emplace_back(access.issue, access.details);
  }
  if (IsUsbCamera(camera)) {
    if (const std::optional<UsbDevicePlace> place = usb_devices.Find(camera.GetSerialNumber())) {
      const std::string power = PowerSavingDetails(*place);
      if (!power.empty()) {
        findings.emplace_back(issue_id::kUsbPowerSaving, power);
      }
    }
  }
  const std::string serial = camera.GetSerialNumber();
  std::string shown;
  for (const auto& [issue, details] : findings) {
    context.issues.NewPublicIssue(issue, kIssueWarning, serial.c_str(), prop::kHostSetup, details.c_str());
    shown += (shown.empty() ? "" : "; ") + details;
  }
  if (!findings.empty()) {
    camera.state = kStateDiagnosedWithIssues;
  }
  // The row stays while it has something to say, and empties (so it no longer shows) once it has not.
  if (!shown.empty() || camera.HasParam(prop::kHostSetup)) {
    camera.SetParamValue(prop::kHostSetup, shown.substr(0, kHostSetupShown));
  }
}

std::string LibraryPlaces(const std::string& problem) {
  return FitWholeLines(problem, decltype(IssueRecord::details)::kCapacity - 1, "places");
}

void DiagnoseHostSetup(veCam_Controller& controller) {
  bool usb_camera = false;
  for (const veCam& camera : controller.cameras.records) {
    usb_camera = usb_camera || IsUsbCamera(camera);
  }
  if (usb_camera) {
    CheckUsbfsMemory(controller);
  }
  const CameraLibrary* library = controller.ports().camera;
  const std::string problem = library != nullptr ? library->LoadProblem() : std::string();
  if (!problem.empty()) {
    controller.issues.NewPublicIssue(issue_id::kCameraLibraryMissing, kIssueError, "", "",
                                     LibraryPlaces(problem).c_str());
  }
}

}  // namespace ostrel
