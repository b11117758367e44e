#include "diagnostics/host_setup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "platform/settings.h"

namespace ostrel {

namespace {

// usbfs_memory_mb below this (0 means no limit) starves USB3 cameras' transfers.
constexpr long kUsbfsMemoryMb = 1000;

bool AnyUsbCameraListed(veCam_Controller& controller) {
  for (const veCam& camera : controller.cameras.records) {
    if (camera.state != kStateFree && camera.GetParam(prop::kInterface).rfind("USB", 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void DiagnoseHostSetup(veCam_Controller& controller) {
  if (!AnyUsbCameraListed(controller)) {
    return;
  }
  const std::filesystem::path root = GetSetting(settings::kSysfsRoot);
  std::ifstream file(root / "sys/module/usbcore/parameters/usbfs_memory_mb");
  std::string text;
  if (!(file >> text) || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return;  // not told: nothing to say
  }
  const long megabytes = std::strtol(text.c_str(), nullptr, 10);
  if (megabytes != 0 && megabytes < kUsbfsMemoryMb) {
    controller.issues.NewPublicIssue(2702, kIssueWarning, "", "",
                                     ("usbfs_memory_mb is " + text + "; 1000 is needed").c_str());
  }
}

}  // namespace ostrel
