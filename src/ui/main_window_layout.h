#pragma once

class QCheckBox;
class QPushButton;
class QTabBar;
class QTableWidget;
class QTreeWidget;
class QWidget;

namespace ostrel {

class StatusLine;

// The main window's controls; each one's object name is its control id.
struct MainWindowWidgets {
  QTableWidget* camera_list = nullptr;      // 1008
  QTableWidget* properties = nullptr;       // 1010
  QTabBar* tabs = nullptr;                  // 1000
  QTreeWidget* tree = nullptr;              // 1009
  QPushButton* open_viewer = nullptr;       // 1007
  QPushButton* test_acquisition = nullptr;  // 1015
  QPushButton* switch_protocol = nullptr;   // 1017
  QPushButton* update_software = nullptr;   // 1011
  QPushButton* update_firmware = nullptr;   // 1012
  QPushButton* troubleshoot = nullptr;      // 1001
  QPushButton* save_diagnostics = nullptr;  // 1002
  QCheckBox* debug_log_box = nullptr;       // 1020
  QWidget* flow_controls = nullptr;         // the buttons and the check box
  StatusLine* status_line = nullptr;        // what the last action did
};

// Lays out the main window: the camera list with its buttons and the property tabs side by side, the
// connection details below. Troubleshoot and Save diagnostics start off.
MainWindowWidgets BuildMainWindow(QWidget* window);

// Fits a shown window into the free area of its screen, at any scale: no minimum or size beyond it, and a
// place that keeps its frame, title bar included, on the screen.
void FitIntoScreen(QWidget& window);

}  // namespace ostrel
