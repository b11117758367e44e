// The software package and version checks, and the "Diagnosing issues" step that runs them.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Libs/XML/parse/browser/xml_browser.h"
#include "diagnostics/diagnosis.h"
#include "diagnostics/host_setup.h"
#include "diagnostics/text_numbers.h"
#include "inventory/issue_ids.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "inventory/version.h"
#include "platform/settings.h"
#include "server/package_items.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

constexpr const char* kPackageKey = "Software\\Velmora\\API_SoftwarePackage";
constexpr const char* kPackageValue = "Version";
// The registry port only says that there is no value, so the log line carries this fixed Windows
// error code.
constexpr int kRegistryFileNotFound = 2;

// Installed and offered versions compared per camera, and the issue an old one raises.
constexpr std::array<std::pair<const char*, std::int32_t>, 8> kVersionPairs = {{
    {prop::kDeviceDriver, issue_id::kDriverOutOfDate},
    {prop::kApiPackage, issue_id::kPackageOutOfDate},
    {prop::kFirmwareCpu, issue_id::kFirmwareOutOfDate},
    {prop::kFirmwareCpu2, issue_id::kFirmwareOutOfDate},
    {prop::kFirmwareCpu3, issue_id::kFirmwareOutOfDate},
    {prop::kFirmwareFpga, issue_id::kFirmwareOutOfDate},
    {prop::kFirmwareFpga2, issue_id::kFirmwareOutOfDate},
    {prop::kManifestU3v, issue_id::kFirmwareOutOfDate},
}};

// Fills a free record as a placeholder for a camera with broken firmware, bound to the report's location of
// its device, and raises its issue; false when no record is free.
bool AddPlaceholder(veCam_Controller& controller, std::int32_t state, const char* model, std::int32_t issue,
                    const std::string& location) {
  veCam* record = controller.GetFreeCamera();
  if (record == nullptr) {
    return false;
  }
  record->SetParamValue(prop::kSerialNumber, "-");
  record->SetParamValue(prop::kFirmwareCpu, "(invalid)");
  record->SetParamValue(prop::kModelName, model);
  // The list finds a row's camera by its order id: beside listed cameras the placeholder takes one none
  // of them has ("0" when it is alone, as always before).
  int order_id = 0;
  for (const veCam& camera : controller.cameras.records) {
    if (&camera != record && camera.state != kStateFree && camera.HasParam(prop::kOrderId)) {
      order_id = std::max(order_id, std::atoi(camera.GetParam(prop::kOrderId).c_str()) + 1);
    }
  }
  record->SetParamValue(prop::kOrderId, std::to_string(order_id));
  record->SetBrokenDeviceLocation(location);
  record->state = state;
  controller.issues.NewPublicIssue(issue, kIssueError, "-", prop::kFirmwareCpu, "");
  return true;
}

// A device of the hardware report: the report's location and hardware id of the device node (SubNode)
// that holds a text.
struct ReportDevice {
  std::string location;
  std::string hardware_id;
};

// The report's devices with a text containing `text`, each once, in the report's order.
std::vector<ReportDevice> DevicesWithText(XMLBrowser& tree, const std::string& text) {
  std::vector<ReportDevice> devices;
  tree.GoRoot();
  const pugi::xml_node saved = tree.cursor();
  std::vector<pugi::xml_node> seen;
  std::vector<pugi::xml_node> pending{saved.root()};
  while (!pending.empty()) {
    const pugi::xml_node node = pending.back();
    pending.pop_back();
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
      pending.push_back(child);
    }
    if (node.type() != pugi::node_pcdata ||
        std::string_view(node.value()).find(text) == std::string_view::npos) {
      continue;
    }
    pugi::xml_node device = node.parent();
    while (device && std::string_view(device.name()) != "SubNode") {
      device = device.parent();
    }
    if (!device || std::find(seen.begin(), seen.end(), device) != seen.end()) {
      continue;
    }
    seen.push_back(device);
    tree.SetCursor(device);
    devices.push_back(
        {tree.GetProperty("Location Path").substr(0, 259), tree.GetProperty("Hardware ID").substr(0, 199)});
  }
  tree.SetCursor(saved);
  return devices;
}

// Whether a camera the library lists is at that location: a report device there is that camera (the report
// was made before it came back from its boot loader), not a broken one beside it.
bool ListedAt(const veCam_Controller& controller, const std::string& location) {
  return !location.empty() &&
         std::any_of(controller.cameras.records.begin(), controller.cameras.records.end(),
                     [&](const veCam& camera) {
                       return camera.state != kStateFree && camera.state != kStateBootLoader &&
                              camera.state != kStateFlashProblem && camera.GetLocPath() == location;
                     });
}

// The first report device with that text that no listed camera stands at.
std::optional<ReportDevice> UnlistedDevice(veCam_Controller& controller, const std::string& text,
                                           const std::function<bool(const ReportDevice&)>& wanted) {
  for (const ReportDevice& device : DevicesWithText(controller.hardware_tree, text)) {
    if (wanted(device) && !ListedAt(controller, device.location)) {
      return device;
    }
  }
  return std::nullopt;
}

}  // namespace

// On failure `version` is left as it was, so the caller's default text survives. A longer value is
// cut to 99 characters.
bool ReadInstalledPackageVersion(veCam_Controller& controller, std::string* version) {
  const std::optional<std::string> value =
      controller.ports().registry->ReadString(kPackageKey, kPackageValue);
  if (!value) {
    Log("GetRegistryValue - path %s, value_id %s, error %d\n", kPackageKey, kPackageValue,
        kRegistryFileNotFound);
    return false;
  }
  *version = value->substr(0, 99);
  return true;
}

void DiagnoseIssues(veCam_Controller& controller, const SoftwareVersionLookup& offered_version) {
  std::string installed = "(not_installed)";
  const bool registry_read = ReadInstalledPackageVersion(controller, &installed);

  const char* item = PackageItemFor(installed);
  const std::string offered = offered_version ? offered_version(item).substr(0, 99) : std::string();
  if (!offered.empty()) {
    if (!registry_read) {
      controller.issues.NewPublicIssue(issue_id::kPackageNotInstalled, kIssueWarning, "", "api package_avail",
                                       offered.c_str());
    } else if (offered > installed) {
      controller.issues.NewPublicIssue(issue_id::kPackageOutOfDate, kIssueWarning, "", "api package_avail",
                                       offered.c_str());
    }
  }

  bool any_camera = false;
  const UsbDeviceIndex usb_devices = CameraUsbDevices(*controller.ports().settings);
  const DiagnosisContext context = DiagnosisContextOf(controller);
  for (veCam& camera : controller.cameras.records) {
    if (camera.state == kStateFree) {
      continue;
    }
    any_camera = true;
    camera.SetParamValue(prop::kApiPackage, installed);
    camera.SetParamValue("api package_avail", offered);
    DiagnoseCamera(context, camera);
    DiagnoseCameraHostSetup(context, camera, usb_devices);
  }
  DiagnoseHostSetup(controller);

  if (!any_camera) {
    // Without the camera library no camera can be listed: the finding says why and where it was looked for.
    const CameraLibrary* library = controller.ports().camera;
    const std::string problem = library != nullptr ? library->LoadProblem() : std::string();
    controller.issues.NewPublicIssue(issue_id::kNoCameraFound, kIssueError, "", "",
                                     LibraryPlaces(problem).c_str());
  }
  // A camera with broken firmware is looked for also beside working ones (one bricked camera among four
  // must not go unseen); its placeholder is bound to where the report found it.
  const std::optional<ReportDevice> boot_loader =
      UnlistedDevice(controller, "Velmora BootLoader", [](const ReportDevice&) { return true; });
  std::int32_t boot_loader_issue = boot_loader ? issue_id::kInvalidFirmware : 0;
  if (controller.emergency_fw_update() && (boot_loader || !any_camera)) {
    boot_loader_issue = issue_id::kFirmwareUpdateRequested;
  }
  if (boot_loader_issue != 0 &&
      !AddPlaceholder(controller, kStateBootLoader, "Velmora Bootloader", boot_loader_issue,
                      boot_loader ? boot_loader->location : std::string())) {
    return;
  }
  const std::string broken_flash_id =
      "VID_" + controller.ports().settings->Get(settings::kVendorId) + "&PID_3001";
  const std::optional<ReportDevice> broken_flash =
      UnlistedDevice(controller, "Velmora Camera PA-family", [&](const ReportDevice& device) {
        return device.hardware_id.find(broken_flash_id) != std::string::npos;
      });
  if (broken_flash && !AddPlaceholder(controller, kStateFlashProblem, "Velmora Camera",
                                      issue_id::kFlashFileSystemCorrupted, broken_flash->location)) {
    return;
  }

  controller.MarkCamerasChanged();
}

// Bundles the parts of the controller that the checks of a single camera use, so that they need
// not take the controller itself.
DiagnosisContext DiagnosisContextOf(veCam_Controller& controller) {
  return DiagnosisContext{controller.issues, controller.hardware_tree, controller.ports()};
}

// Each pair ends in one of three ways: an issue when the installed version is outdated, the
// verified mark when it is not, and neither when one of the two versions is unknown.
void CheckVersions(const DiagnosisContext& context, veCam& camera) {
  const std::string serial = camera.GetSerialNumber();
  for (const auto& [parameter, issue] : kVersionPairs) {
    const std::string current = camera.GetParam(parameter).substr(0, 99);
    // The offered version is a parameter of the same camera, named like the installed one with the
    // suffix added.
    const std::string offered =
        camera.GetParam((std::string(parameter) + prop::kAvailSuffix).c_str()).substr(0, 99);
    if (current.empty() || offered.empty()) {
      continue;
    }
    if (IsVersionOutdated(current.c_str(), offered.c_str())) {
      context.issues.NewPublicIssue(issue, kIssueWarning, serial.c_str(), parameter, "");
    } else {
      camera.SetParamVerified(parameter, true);
    }
  }
}

}  // namespace ostrel
