// The software package and version checks, and the "Diagnosing issues" step that runs them.
#include <array>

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

// Fills a free record as a placeholder for a camera with broken firmware and raises its issue; false
// when no record is free.
bool AddPlaceholder(veCam_Controller& controller, std::int32_t state, const char* model, std::int32_t issue) {
  veCam* record = controller.GetFreeCamera();
  if (record == nullptr) {
    return false;
  }
  record->SetParamValue(prop::kSerialNumber, "-");
  record->SetParamValue(prop::kFirmwareCpu, "(invalid)");
  record->SetParamValue(prop::kModelName, model);
  record->SetParamValue(prop::kOrderId, "0");
  record->state = state;
  controller.issues.NewPublicIssue(issue, kIssueError, "-", prop::kFirmwareCpu, "");
  return true;
}

// A camera whose flash file system is broken enumerates with the maker's boot product id.
bool IsBrokenFlashCamera(XMLBrowser& tree, const Settings& settings) {
  tree.GoRoot();
  if (!tree.FindTextContaining("Velmora Camera PA-family")) {
    return false;
  }
  const pugi::xml_node device = tree.cursor().parent().parent();
  if (!device) {
    return false;
  }
  tree.SetCursor(device);
  const std::string hardware_id = tree.GetProperty("Hardware ID").substr(0, 199);
  return hardware_id.find("VID_" + settings.Get(settings::kVendorId) + "&PID_3001") != std::string::npos;
}

}  // namespace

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

  const long number = installed.size() > 3 ? LeadingInteger(installed.substr(3, 2)) : 0;
  const char* item = number % 2 != 0 ? kPackageBetaItem : kPackageReleaseItem;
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
    XMLBrowser& tree = controller.hardware_tree;
    tree.GoRoot();
    std::int32_t boot_loader_issue =
        tree.FindTextContaining("Velmora BootLoader") ? issue_id::kInvalidFirmware : 0;
    if (controller.emergency_fw_update()) {
      boot_loader_issue = issue_id::kFirmwareUpdateRequested;
    }
    if (boot_loader_issue != 0 &&
        !AddPlaceholder(controller, kStateBootLoader, "Velmora Bootloader", boot_loader_issue)) {
      return;
    }
    if (IsBrokenFlashCamera(tree, *controller.ports().settings) &&
        !AddPlaceholder(controller, kStateFlashProblem, "Velmora Camera",
                        issue_id::kFlashFileSystemCorrupted)) {
      return;
    }
  }

  controller.MarkCamerasChanged();
}

DiagnosisContext DiagnosisContextOf(veCam_Controller& controller) {
  return DiagnosisContext{controller.issues, controller.hardware_tree, controller.ports()};
}

void CheckVersions(const DiagnosisContext& context, veCam& camera) {
  const std::string serial = camera.GetSerialNumber();
  for (const auto& [parameter, issue] : kVersionPairs) {
    const std::string current = camera.GetParam(parameter).substr(0, 99);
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
