#pragma once

namespace ostrel {

class IssueList;
class veCam;

// Which of the main window's action buttons the issues allow, for the marked camera and after a cycle.
struct CameraButtons {
  bool update_firmware = false;  // a firmware component out of date, or a camera that needs its firmware
  bool update_software = false;  // the camera's software package out of date
};
CameraButtons ButtonsForCamera(const IssueList& issues, const veCam& camera);

// After a cycle: "Update Software Package" for a package out of date or missing on any camera. Until it is
// installed, a firmware update is refused.
bool SoftwareUpdateOffered(const IssueList& issues);
// After a cycle: "Troubleshoot My System" when the user has an issue to read.
bool TroubleshootOffered(const IssueList& issues);

}  // namespace ostrel
