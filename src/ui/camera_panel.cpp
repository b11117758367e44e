#include "ui/camera_panel.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>

#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "ui/camera_tables.h"
#include "ui/status_images.h"
#include "update/button_policy.h"

namespace ostrel {

void CameraPanel::ShowCameraList() {
  // The camera the user marked stays marked while the list is rebuilt, wherever its row goes.
  // The camera the user marked last, even when the list was emptied meanwhile (an update rescans) and the
  // first camera back took the mark.
  const std::string marked_serial = !wanted_serial_.empty() ? wanted_serial_ : SerialOfRow(MarkedRow());
  const int tab = ui_.tabs->currentIndex();
  // Rows come and go without marking a camera by themselves: only the user's mark is followed.
  const QSignalBlocker quiet(ui_.camera_list);
  // "Save diagnostics" stays as it is: once a cycle has ended there is a report to save whenever no flow
  // runs (the flows switch it off with the other controls).
  ui_.camera_list->setRowCount(0);
  for (veCam& record : controller_.cameras.records) {
    record.icon_state = kImageGlassFirst;
    if (record.state != kStateFree) {
      AddCameraRow(record);
    }
  }
  if (ui_.camera_list->rowCount() == 0) {
    ui_.properties->setRowCount(0);
  }
  SetCameraListColumns(*ui_.camera_list, ui_.camera_list->viewport()->width());
  MarkCameraAgain(marked_serial, tab);
}

bool CameraPanel::MarkCameraAgain(const std::string& serial, int tab) {
  for (int row = 0; row < ui_.camera_list->rowCount() && !serial.empty(); ++row) {
    const QTableWidgetItem* cell = ui_.camera_list->item(row, 2);
    if (cell != nullptr && cell->text().toStdString() == serial) {
      if (row != MarkedRow() || tab != ui_.tabs->currentIndex()) {
        ui_.camera_list->selectRow(row);
        const QSignalBlocker block(ui_.tabs);
        ui_.tabs->setCurrentIndex(tab);
        ShowCameraProperties(row, tab);
      }
      return true;
    }
  }
  return false;
}

bool CameraPanel::MarkBrokenCamera() {
  for (int row = 0; row < ui_.camera_list->rowCount(); ++row) {
    const veCam* camera = CameraOfRow(row);
    if (camera != nullptr && (camera->state == kStateBootLoader || camera->state == kStateFlashProblem)) {
      ui_.camera_list->selectRow(row);
      ShowCameraProperties(row, ui_.tabs->currentIndex());
      return true;
    }
  }
  return false;
}

bool CameraPanel::MarkCameraAt(const std::string& location) {
  for (int row = 0; row < ui_.camera_list->rowCount(); ++row) {
    const veCam* camera = CameraOfRow(row);
    const QTableWidgetItem* serial = ui_.camera_list->item(row, 2);
    if (camera != nullptr && serial != nullptr && camera->state != kStateBootLoader &&
        camera->GetLocPath() == location) {
      wanted_serial_ = serial->text().toStdString();
      return MarkCameraAgain(wanted_serial_, ui_.tabs->currentIndex());
    }
  }
  return false;
}

int CameraPanel::MarkedRow() const {
  const QList<QTableWidgetItem*> selected = ui_.camera_list->selectedItems();
  return selected.isEmpty() ? -1 : selected.first()->row();
}

void CameraPanel::AddCameraRow(veCam& record) {
  AppendCameraRow(*ui_.camera_list, record, images_, controller_.issues);
  if (MarkedRow() < 0) {
    ui_.camera_list->selectRow(0);
    const QSignalBlocker block(ui_.tabs);
    ui_.tabs->setCurrentIndex(0);
    ShowCameraProperties(0, 0);
  }
}

veCam* CameraPanel::CameraOfRow(int row) {
  const int order_id = OrderIdOfRow(*ui_.camera_list, row);
  return order_id >= 0 ? controller_.FindCameraByOrderId(std::to_string(order_id)) : nullptr;
}

void CameraPanel::ShowCameraProperties(int row, int tab) {
  ui_.properties->setRowCount(0);
  veCam* camera = CameraOfRow(row);
  if (camera == nullptr) {
    return;
  }
  const IssueList& issues = controller_.issues;
  SetPropertyColumns(*ui_.properties, tab == 0 || tab == 1);
  if (tab == 0) {
    AppendPropertyRows(*ui_.properties, GeneralProperties.data(), GeneralProperties.size(), *camera, issues,
                       images_);
    // What the Linux host's setup does to the camera, when it does something.
    AppendPropertyRows(*ui_.properties, &prop::kHostSetup, 1, *camera, issues, images_);
  } else if (tab == 1) {
    AppendPropertyRows(*ui_.properties, FeatureProperties.data(), FeatureProperties.size(), *camera, issues,
                       images_);
  } else {
    AppendUpdateRows(*ui_.properties, *camera, issues, images_);
  }
  FitPropertyColumns(*ui_.properties);
  const CameraButtons buttons = ButtonsForCamera(issues, *camera);
  ui_.update_firmware->setEnabled(buttons.update_firmware);
  // The button says what comes first when it cannot go on yet.
  ui_.update_firmware->setToolTip(
      SoftwareUpdateOffered(issues)
          ? "A newer Velmora Software Package is offered: install it first with \"Update Software Package\"; "
            "until then the firmware cannot be updated"
          : "Update the marked camera's firmware from the update server");
  ui_.update_software->setEnabled(buttons.update_software);
  RefreshSwitchButton();
}

void CameraPanel::RefreshSwitchButton() {
  veCam* camera = CameraOfRow(MarkedRow());
  if (camera == nullptr) {
    return;
  }
  ui_.switch_protocol->hide();
  if (camera->can_switch_to_u3v) {
    ui_.switch_protocol->setText("S&witch Camera to USB3 Vision");
    ui_.switch_protocol->show();
  }
  if (camera->can_switch_to_own) {
    ui_.switch_protocol->setText("S&witch Camera to Velmora API");
    ui_.switch_protocol->show();
  }
  if (ui_.camera_list->rowCount() > 0) {
    ui_.tabs->setEnabled(true);
    ui_.properties->setEnabled(true);
    ui_.tree->setEnabled(true);
  }
}

std::string CameraPanel::SerialOfRow(int row) const {
  const QTableWidgetItem* serial = row >= 0 ? ui_.camera_list->item(row, 2) : nullptr;
  return serial != nullptr ? serial->text().toStdString() : std::string();
}

void CameraPanel::Follow(int row) {
  if (const std::string serial = SerialOfRow(row); !serial.empty()) {
    wanted_serial_ = serial;
  }
  ShowCameraProperties(row, ui_.tabs->currentIndex());
}

void CameraPanel::KeepMarkedCamera() {
  if (const std::string serial = SerialOfRow(MarkedRow()); !serial.empty()) {
    wanted_serial_ = serial;
  }
}

}  // namespace ostrel
