/*
 * Tries up to three searches for one camera in the hardware report tree and stops at the first
 * hit.
 */
#include "diagnostics/camera_node.h"

#include "Libs/XML/parse/browser/xml_browser.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam.h"
#include "util/running_log.h"

namespace ostrel {

bool FindCameraNode(XMLBrowser& tree, const veCam& camera) {
  const std::string serial = camera.GetSerialNumber();
  Log("diagnose_USB_camera started for sn:%s\n", serial.c_str());
  tree.GoRoot();
  if (tree.FindNodeByText(camera.GetParam(prop::kDeviceLocPath))) {
    return true;
  }
  // Starts again at the root, because the failed search may have moved the cursor.
  tree.GoRoot();
  if (tree.FindNodeByDevicePath(camera.GetParam(prop::kInstanceId))) {
    return true;
  }
  tree.GoRoot();
  return tree.FindNodeByText(serial);
}

}  // namespace ostrel
