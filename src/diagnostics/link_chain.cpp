// The link chain between a camera and the bus, USB or PCI Express: the camera and each device above it in
// the hardware report, with the facts of their links.
#include <algorithm>

#include "Libs/XML/parse/browser/xml_browser.h"
#include "diagnostics/camera_node.h"
#include "diagnostics/diagnosis.h"
#include "diagnostics/hw_item_text.h"
#include "diagnostics/text_numbers.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam.h"

namespace ostrel {

// Measures an item against the camera's own limits, not the item's. The caller must fill in the
// link facts first, as both the flags and the summary are computed from them.
void EvaluateHwItem(const veCam& camera, HwItem& item) {
  const std::string max_width = camera.GetParam(prop::kMaxPciLinkWidth).substr(0, 259);
  const std::string max_speed = camera.GetParam(prop::kMaxPciLinkSpeed).substr(0, 259);
  const std::string bus_gen = camera.GetParam(prop::kPciBusGen).substr(0, 259);
  // An unknown width on either side counts as not low. Equal widths are not low either: 4 against
  // 4 passes, 2 against 4 sets the flag.
  item.low_width = !item.width.empty() && !max_width.empty() &&
                   LinkWidthNumber(item.width.str()) < LeadingInteger(max_width);
  item.low_speed = LinkFactSortsBefore(item.speed.str(), max_speed);
  item.low_version = LinkFactSortsBefore(item.version.str(), bus_gen);
  item.summary = HwItemSummary(item);
}

// Collects the camera first and then its ancestors while climbing, and turns the list round at the
// end.
void BuildLinkChain(const DiagnosisContext& context, veCam& camera) {
  XMLBrowser& tree = context.hardware_tree;
  std::vector<HwItem> items;

  HwItem own;
  own.node_id = camera.GetSerialNumber();
  own.device = camera.GetParam(prop::kModelName);
  own.loc_path = camera.GetParam(prop::kDeviceLocPath);
  // diagnose_pcie_camera writes these link parameters, so it has to run first for its readings to
  // appear here.
  own.version = camera.GetParam(prop::kPciBusGen);
  own.width = camera.GetParam(prop::kPciLinkWidth);
  own.max_width = camera.GetParam(prop::kMaxPciLinkWidth);
  own.speed = camera.GetParam(prop::kPciLinkSpeed);
  own.max_speed = camera.GetParam(prop::kMaxPciLinkSpeed);
  own.payload = camera.GetParam(prop::kTlpSize);
  own.max_payload = camera.GetParam(prop::kTlpSizeMax);
  EvaluateHwItem(camera, own);
  own.is_camera = 1;
  items.push_back(own);

  // The tree's cursor is shared with other checks, which leave it wherever they stopped.
  tree.GoRoot();
  // Without a node in the report, the chain consists of the camera alone.
  if (FindCameraNode(tree, camera)) {
    for (pugi::xml_node node = tree.cursor().parent(); node; node = node.parent()) {
      tree.SetCursor(node);
      const std::string title = tree.GetTitle().value_or("");
      if (title == "Bus") {
        break;
      }
      const std::string name = tree.GetProperty("Device Name");
      if (name.empty()) {
        // A node without a device name gets no item, but the climb goes on above it.
        continue;
      }
      HwItem item;
      item.node_id = tree.NodeId();
      item.device = title;
      item.version = tree.GetProperty("Version");
      item.width = tree.GetProperty("Current Link Width");
      item.max_width = tree.GetProperty("Maximum Link Width");
      item.speed = tree.GetProperty("Current Link Speed");
      item.max_speed = tree.GetProperty("Maximum Link Speed");
      item.payload = tree.GetProperty("Maximum Payload Size");
      item.max_payload = tree.GetProperty("Maximum Payload Size Supported");
      EvaluateHwItem(camera, item);
      items.push_back(item);
    }
  }
  // Puts the topmost device first and the camera last.
  std::reverse(items.begin(), items.end());
  camera.SetHwItems(std::move(items));
}

}  // namespace ostrel
