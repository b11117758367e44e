/*
 * Merges the cameras' link chains into one tree under a node for the PC. Each chain is followed
 * from the root along nodes with equal ids, and the part that differs is appended. The chains must
 * therefore run from the bus towards the camera, the order BuildLinkChain stores them in.
 */
#include "diagnostics/hw_item_tree.h"

#include "Libs/XML/parse/browser/xml_browser.h"
#include "inventory/ve_cam_controller.h"
#include "util/fixed_text.h"

namespace ostrel {

namespace {

constexpr const char* kReportFile = "temp/hw_arch.xml";

}  // namespace

// The returned pointer stays good when the vector grows, because the nodes live in their own
// allocations; it ends with the tree.
HwItemNode* HwItemNode::AppendChild(const HwItem& child) {
  children.push_back(std::make_unique<HwItemNode>());
  children.back()->item = child;
  return children.back().get();
}

std::string HwItemTree::PcDescription(const std::string& report_file) {
  XMLBrowser browser;
  if (!browser.OpenReportFile(report_file)) {
    return {};
  }
  std::string processor, frequency, board;
  browser.GoRoot();
  if (browser.FindNodeByName("CPU")) {
    processor = browser.GetProperty("Processor Name", "SubNode/Property").substr(0, 255);
    frequency = browser.GetProperty("Original Processor Frequency", "SubNode/Property").substr(0, 255);
  }
  browser.GoRoot();
  if (browser.FindNodeByName("MOBO")) {
    board = browser.GetProperty("Motherboard Model", "Property").substr(0, 255);
  }
  return Format("%s - %s (%s)", board.c_str(), processor.c_str(), frequency.c_str()).substr(0, 511);
}

bool HwItemTree::Rebuild(veCam_Controller& controller) {
  // Both are cleared before the report is opened: the slot pointers point into the old tree, and a
  // failed open must leave none dangling.
  root_.reset();
  camera_nodes_.fill(nullptr);
  XMLBrowser browser;
  const std::string report = controller.WorkPath(kReportFile);
  if (!browser.OpenReportFile(report)) {
    return false;
  }
  HwItem pc;
  pc.summary = PcDescription(report);
  pc.device = pc.summary.view();
  root_ = std::make_unique<HwItemNode>();
  root_->item = pc;

  for (int slot = 0; slot < kMaxCameras; ++slot) {
    veCam& camera = controller.GetCameraByID(slot);
    if (camera.state == kStateFree) {
      continue;
    }
    HwItemNode* current = root_.get();
    // A freshly appended node has no children to match, so after the first one the search is
    // skipped for the rest of the chain.
    bool branched = false;
    for (const HwItem& item : camera.CopyHwItems()) {
      HwItemNode* shared = nullptr;
      if (!branched) {
        for (const auto& child : current->children) {
          if (child->item.node_id == item.node_id) {
            shared = child.get();
            break;
          }
        }
      }
      if (shared != nullptr) {
        current = shared;
      } else {
        current = current->AppendChild(item);
        branched = true;
      }
    }
    camera_nodes_[static_cast<std::size_t>(slot)] = current;
  }
  return true;
}

}  // namespace ostrel
