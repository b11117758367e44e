#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/command_line.h"
#include "debugcapture/debug_log_monitor.h"
#include "diagnostics/hw_item_tree.h"
#include "inventory/cycle_services.h"
#include "inventory/ve_cam_controller.h"
#include "platform/ports.h"
#include "server/software_items.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QTabBar;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel {

class progBar;
class WindowUpdateFlow;

// The work of other subsystems that the window's buttons start. Each may be empty until its part exists.
struct WindowActions {
  // Writes the diagnostic report to a path; false when it cannot be written.
  std::function<bool(const std::string& path)> save_report;
};

// The main window: the camera list with its status images, the property tabs, the connection details
// tree and the buttons; it embeds the camera controller, polls for camera changes and performs the
// unattended work of the command line after the first scan cycle.
class COstrelDlg : public QDialog {
 public:
  // "Ostrel - Velmora Control Panel" and the program version.
  static std::string Title();

  COstrelDlg(const Ports& ports, CycleServices& services, OSTREL_CommandLine* cmdline,
             QWidget* parent = nullptr);
  ~COstrelDlg() override;

  // Start-up: the proxy, the worker, the timers. Run once before the window is shown.
  void OnInitDialog();

  void OnTimer(int id);
  void SetCameraListColumns(int client_width);
  void AddCameraRow(veCam& record);
  void ShowCameraProperties(int row, int tab);
  void SetPropertyColumns(bool name_value);
  void FillPropertyRows(const char* const* names, std::size_t count, veCam& camera);
  void FillUpdateRows(veCam& camera);
  void RefreshSwitchButton();
  void ExpandCameraNode(int row);
  void OnCycleFinished();
  void RequestScan();
  veCam* CameraOfRow(int row);
  bool WaitForPollDone();
  void RebuildConnectionTree();
  QTreeWidgetItem* InsertHwItem(const HwItem& item, QTreeWidgetItem* parent);
  // The camera's node in the connection details tree, by its record's slot; none before a tree is built.
  QTreeWidgetItem* CameraTreeItem(int slot) const;

  // Button and list actions.
  void OnCopySerialNumber();
  void OnEditUserId(int row);
  void OnOpenViewer();
  void OnSaveDiagnostics();
  void OnUpdateFirmware();
  // Downloads the newest software package and, when the user agrees, starts its verified installer.
  bool OnUpdateSoftwarePackage();
  void OnSwitchProtocol();
  void OnDebugLogCheckBox();
  void OnShowIssues();
  void OnTestAcquisition();
  // The acquisition test of one camera, on the test's own thread.
  void RunAcquisitionTest(veCam* camera);
  // Waits for a running acquisition test to end.
  void JoinAcquisitionTest();

  veCam_Controller& controller() { return *controller_; }
  const HwItemTree& hw_tree() const { return hw_tree_; }
  WindowActions& actions() { return actions_; }
  const OSTREL_CommandLine* command_line() const { return cmdline_; }
  progBar* progress() const { return progress_; }
  const QList<QIcon>& images() const { return images_; }
  DebugLogMonitor* debug_log() const { return debug_log_.get(); }
  int MarkedRow() const;
  // A flow that changes a camera (firmware update, protocol switch, emergency phase, package update,
  // acquisition test) is running; no other may start.
  bool FlowRunning() const { return flow_running_; }
  // Waits, running the window's events, until a running flow has ended.
  void WaitForFlows();
  // Escape and the close box: while a camera is being written the user is asked first.
  void reject() override;

  std::uint8_t scanning = 1;
  std::atomic<std::uint8_t> scan_check_enabled{1};
  std::atomic<std::uint8_t> scan_check_running{0};
  std::atomic<std::uint8_t> emergency_pending{0};
  std::uint8_t jobs_from_command_line = 0;
  std::int32_t protocol_switch_mode = 0;
  std::uint8_t first_cycle_done = 0;
  std::uint8_t autoclose_ready = 0;
  bool proxy_detected = false;
  bool proxy_used = false;
  ProxySettings proxy;  // the password lives only in memory

 protected:
  void contextMenuEvent(class QContextMenuEvent* event) override;

 private:
  void BuildLayout();
  void DisableControls();
  void SetupProxy();
  void ForceProgramKind(std::int32_t kind);
  void ShowMessage(const std::string& title, const std::string& text, PromptIcon icon);
  // Ends Ostrel when another of the maker's programs holds the cameras; true when it did.
  bool ExitIfSiblingRunning();
  // Drops pending jobs and starts the firmware update; an update that succeeds empties the list and rescans.
  // `after` runs on the window thread when the update has ended, with its result.
  void StartFirmwareUpdate(bool quiet, std::function<void(bool updated)> after = nullptr);
  // Starts the update flow with the jobs queued; false (with a log line) while another flow runs.
  bool StartUpdateFlow(bool quiet, std::function<void(bool updated)> after);
  // The controls that start a flow or change a camera go off while a flow runs, and come back as they were.
  void BeginFlow();
  void EndFlow();
  int SlotOf(const veCam& camera) const;

  Ports ports_;
  OSTREL_CommandLine* cmdline_;
  std::unique_ptr<veCam_Controller> controller_;
  WindowActions actions_;
  std::unique_ptr<WindowUpdateFlow> update_flow_;
  SoftwareItemList software_;  // the package list, with the window's proxy
  std::unique_ptr<DebugLogMonitor> debug_log_;
  HwItemTree hw_tree_;
  QList<QIcon> images_;
  QTimer timer0_;
  QTimer timer1_;

  QTableWidget* camera_list_ = nullptr;      // 1008
  QTableWidget* properties_ = nullptr;       // 1010
  QTabBar* tabs_ = nullptr;                  // 1000
  QTreeWidget* tree_ = nullptr;              // 1009
  QPushButton* open_viewer_ = nullptr;       // 1007
  QPushButton* test_acquisition_ = nullptr;  // 1015
  QPushButton* switch_protocol_ = nullptr;   // 1017
  QPushButton* update_software_ = nullptr;   // 1011
  QPushButton* update_firmware_ = nullptr;   // 1012
  QPushButton* troubleshoot_ = nullptr;      // 1001
  QPushButton* save_diagnostics_ = nullptr;  // 1002
  QCheckBox* debug_log_box_ = nullptr;       // 1020
  QWidget* flow_controls_ = nullptr;         // the buttons and the check box
  progBar* progress_ = nullptr;
  progBar* test_progress_ = nullptr;
  std::array<QTreeWidgetItem*, kMaxCameras> camera_items_{};  // each record slot's node in the tree
  std::thread acquisition_thread_;
  std::atomic<bool> acquisition_running_{false};
  bool flow_running_ = false;  // between BeginFlow and EndFlow
};

}  // namespace ostrel
