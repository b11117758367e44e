#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "inventory/hw_item.h"

namespace ostrel {

class veCam_Controller;

// One node of the tree of link chains: an item and its children in insertion order.
struct HwItemNode {
  HwItem item;
  std::vector<std::unique_ptr<HwItemNode>> children;

  HwItemNode* AppendChild(const HwItem& child);
};

// The PC and every camera's link chain, merged where chains pass through the same hardware. The main
// window shows it; the diagnostic report writes it.
class HwItemTree {
 public:
  // Rebuilds from the hardware report temp/hw_arch.xml and the cameras' chains. False (and an empty
  // tree) when the report cannot be opened.
  bool Rebuild(veCam_Controller& controller);
  void Clear() { root_.reset(); }

  const HwItemNode* root() const { return root_.get(); }
  // The node each camera slot ends at after the last rebuild (the PC node for an empty chain; null for
  // a free slot or before a rebuild).
  const HwItemNode* CameraNode(int slot) const { return camera_nodes_[static_cast<std::size_t>(slot)]; }

  // "<mainboard> - <processor> (<frequency>)" from the report.
  static std::string PcDescription(const std::string& report_file);

 private:
  std::unique_ptr<HwItemNode> root_;
  std::array<const HwItemNode*, 64> camera_nodes_{};
};

}  // namespace ostrel
