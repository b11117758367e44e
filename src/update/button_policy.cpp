#include "update/button_policy.h"

#include "inventory/issue_ids.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam.h"

namespace ostrel {

CameraButtons ButtonsForCamera(const IssueList& issues, const veCam& camera) {
  CameraButtons buttons;
  for (const char* name : {prop::kFirmwareCpu, prop::kFirmwareCpu2, prop::kFirmwareFpga, prop::kFirmwareFpga2,
                           prop::kManifestU3v}) {
    buttons.update_firmware = buttons.update_firmware || issues.GetParamStatus(camera, name) == kParamWarning;
  }
  // A repair is offered on the placeholder of the broken camera it is for, not on the working cameras
  // beside it.
  if (camera.state == kStateBootLoader) {
    buttons.update_firmware = buttons.update_firmware || issues.HasIssue(issue_id::kInvalidFirmware, "") ||
                              issues.HasIssue(issue_id::kFirmwareUpdateRequested, "");
  }
  if (camera.state == kStateFlashProblem) {
    buttons.update_firmware =
        buttons.update_firmware || issues.HasIssue(issue_id::kFlashFileSystemCorrupted, "");
  }
  // This one concerns any camera: the firmware flow finds the one meant.
  buttons.update_firmware = buttons.update_firmware || issues.HasIssue(issue_id::kParameterEnumeration, "");
  buttons.update_software = issues.GetParamStatus(camera, prop::kApiPackage) == kParamWarning;
  return buttons;
}

bool SoftwareUpdateOffered(const IssueList& issues) {
  return issues.HasIssue(issue_id::kPackageOutOfDate, "") ||
         issues.HasIssue(issue_id::kPackageNotInstalled, "");
}

bool TroubleshootOffered(const IssueList& issues) {
  for (const IssueRecord& issue : issues.Snapshot()) {
    // Internal issues do not count: a list of two internal records gives false.
    if (!issue.is_internal) {
      return true;
    }
  }
  return false;
}

}  // namespace ostrel
