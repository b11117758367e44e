#pragma once

#include <QIcon>
#include <QList>
#include <array>
#include <string>

#include "diagnostics/hw_item_tree.h"
#include "inventory/ve_cam_controller.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel {

// The "Connection details" tree: the data tree of link chains drawn node for node, and each camera slot's
// node, so that marking a camera opens the path to it.
class ConnectionTreeView {
 public:
  ConnectionTreeView(QTreeWidget& tree, const QList<QIcon>& images) : tree_(tree), images_(images) {}

  // Draws `data` again; a tree that could not be built shows the PC alone.
  void Rebuild(const HwItemTree& data, bool built);
  // The camera's node by its record's slot; none before a tree is drawn.
  QTreeWidgetItem* CameraItem(int slot) const;
  // Collapses every camera's path and opens the one to the camera of `slot` (none: all stay closed).
  void ExpandPathTo(int slot);

 private:
  QTreeWidgetItem* InsertHwItem(const HwItem& item, QTreeWidgetItem* parent);

  QTreeWidget& tree_;
  const QList<QIcon>& images_;
  std::array<QTreeWidgetItem*, kMaxCameras> camera_items_{};  // each record slot's node
};

}  // namespace ostrel
