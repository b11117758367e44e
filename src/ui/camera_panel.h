#pragma once

#include <QIcon>
#include <QList>
#include <string>

#include "ui/main_window_layout.h"

namespace ostrel {

class veCam;
class veCam_Controller;

// The camera list and the property panel beside it: a row per listed camera with its status image, the
// marked camera's properties on the chosen tab, and the buttons its state allows. The camera the user
// marked keeps the mark however often the list is rebuilt.
class CameraPanel {
 public:
  CameraPanel(const MainWindowWidgets& ui, const QList<QIcon>& images, veCam_Controller& controller)
      : ui_(ui), images_(images), controller_(controller) {}

  // The list rebuilt from the records, the user's camera marked again.
  void ShowCameraList();
  void AddCameraRow(veCam& record);
  void ShowCameraProperties(int row, int tab);
  void RefreshSwitchButton();
  // -1 when no row is marked.
  int MarkedRow() const;
  veCam* CameraOfRow(int row);
  // The user marked this row: it is the camera to keep marked.
  void Follow(int row);
  // The marked camera is the one to keep marked (a flow's camera, when the flow's rescan rebuilds the list).
  void KeepMarkedCamera();
  // The row of the camera in its boot loader or with a broken flash, marked; false without one.
  bool MarkBrokenCamera();
  // The row of the listed camera at that location, marked and kept; false without one.
  bool MarkCameraAt(const std::string& location);

 private:
  // Marks the row of the camera with this serial number again; false when it is not in the list.
  bool MarkCameraAgain(const std::string& serial, int tab);
  std::string SerialOfRow(int row) const;

  const MainWindowWidgets& ui_;
  const QList<QIcon>& images_;
  veCam_Controller& controller_;
  std::string wanted_serial_;  // the camera the user marked last
};

}  // namespace ostrel
