/*
 * Draws the hardware data tree into a tree widget and remembers which view item stands for each
 * camera slot. Rebuild makes the items and fills the slot table; CameraItem and ExpandPathTo then
 * work from that table alone, so they follow the last Rebuild. The widget owns the items, and the
 * table only points to them.
 */
#include "ui/connection_tree_view.h"

#include <QTreeWidget>
#include <cstdlib>
#include <map>
#include <vector>

#include "diagnostics/hw_item_text.h"
#include "ui/status_images.h"

namespace ostrel {

namespace {

// The ancestors of a tree item, nearest first.
std::vector<QTreeWidgetItem*> Ancestors(QTreeWidgetItem* tree_item) {
  // The item itself is left out, and a null item gives an empty list, so callers need no check for
  // slots without a camera.
  std::vector<QTreeWidgetItem*> items;
  for (auto* item = tree_item != nullptr ? tree_item->parent() : nullptr; item != nullptr;
       item = item->parent()) {
    items.push_back(item);
  }
  return items;
}

}  // namespace

QTreeWidgetItem* ConnectionTreeView::InsertHwItem(const HwItem& item, QTreeWidgetItem* parent) {
  auto* view = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&tree_);
  view->setText(0, QString::fromStdString(item.summary.str()));
  // One low value of the three is enough for the warning image.
  const bool low = item.low_version || item.low_width || item.low_speed;
  view->setIcon(0, images_[low ? kImageWarning : kImageCheck]);
  view->setToolTip(0, QString::fromStdString(ExplainHwItem(item)));
  view->setData(0, Qt::UserRole, static_cast<qlonglong>(std::strtoll(item.node_id.c_str(), nullptr, 10)));
  return view;
}

void ConnectionTreeView::Rebuild(const HwItemTree& data, bool built) {
  tree_.clear();
  camera_items_.fill(nullptr);  // the view items they named are gone
  if (!built || data.root() == nullptr) {
    auto* pc = new QTreeWidgetItem(&tree_);
    pc->setText(0, "PC");
    return;
  }
  // The view mirrors the data tree node for node.
  std::map<const HwItemNode*, QTreeWidgetItem*> views;
  auto* pc = new QTreeWidgetItem(&tree_);
  pc->setText(0, QString::fromStdString(data.root()->item.summary.str()));
  pc->setIcon(0, images_[kImageCheck]);
  views[data.root()] = pc;
  std::vector<const HwItemNode*> pending{data.root()};
  // Goes through the tree level by level, so a parent's view item exists before its children are
  // drawn. With PC, hub and camera in a chain, the PC is taken first and the hub drawn under it,
  // then the hub is taken and the camera drawn under that.
  while (!pending.empty()) {
    const HwItemNode* node = pending.front();
    pending.erase(pending.begin());
    for (const auto& child : node->children) {
      views[child.get()] = InsertHwItem(child->item, views[node]);
      pending.push_back(child.get());
    }
  }
  for (int slot = 0; slot < kMaxCameras; ++slot) {
    if (const HwItemNode* node = data.CameraNode(slot)) {
      camera_items_[static_cast<std::size_t>(slot)] = views[node];
    }
  }
}

QTreeWidgetItem* ConnectionTreeView::CameraItem(int slot) const {
  return slot >= 0 && slot < kMaxCameras ? camera_items_[static_cast<std::size_t>(slot)] : nullptr;
}

void ConnectionTreeView::ExpandPathTo(int slot) {
  // Collapsing must come first, because paths share ancestors: with two cameras under one PC,
  // closing the second camera's path afterwards would shut the PC just opened for the first.
  for (QTreeWidgetItem* camera_item : camera_items_) {
    for (QTreeWidgetItem* item : Ancestors(camera_item)) {
      item->setExpanded(false);
    }
  }
  for (QTreeWidgetItem* item : Ancestors(CameraItem(slot))) {
    item->setExpanded(true);
  }
}

}  // namespace ostrel
