#pragma once

#include <string>
#include <vector>

namespace ostrel {

class veCam;
class veCam_Controller;

// What ostrelctl prints, as one JSON document ("schema": 1) or as aligned text for people. Each reads the
// controller after its scan cycle.
// The cameras the last cycle listed, in the list's order.
std::vector<const veCam*> ListedCameras(veCam_Controller& controller);

std::string ListDocument(veCam_Controller& controller, bool json);
std::string DiagnoseDocument(veCam_Controller& controller, bool json);
std::string UpdatesDocument(veCam_Controller& controller, bool json);
std::string ReportDocument(const std::string& path, bool json);
// The replayed world's folder and scenario file (absolute).
std::string ReplayDocument(const std::string& folder, bool json);

// A component's versions before and after an update.
struct ComponentChange {
  std::string name;  // the property, "firmware FPGA"
  std::string before;
  std::string after;
  std::string offered;  // the version the server offered before the update
  std::string kind;     // the --kind name that programs it, or empty
};

// The versions of the update components the camera shows.
std::vector<ComponentChange> ComponentVersions(const veCam& camera);
// The result of an update of the camera with serial number `serial`: `before` as read before it, with the
// versions read again after it (when the camera could be read again, `camera` is it, else null).
std::string UpdateDocument(const std::string& serial, bool updated, std::vector<ComponentChange> before,
                           const veCam* camera, bool json);
// A command that could not run: the reason, and the exit code it ends with.
std::string ErrorDocument(const std::string& command, const std::string& problem, int exit_code, bool json);

}  // namespace ostrel
