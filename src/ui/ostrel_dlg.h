#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QTimer>
#include <memory>
#include <string>

#include "app/app_session.h"
#include "app/unattended_run.h"
#include "ui/camera_panel.h"
#include "ui/main_window_layout.h"
#include "ui/package_update_flow.h"
#include "ui/update_flow.h"

class QTreeWidgetItem;

namespace ostrel {

class AcquisitionFlow;
class ConnectionTreeView;
class progBar;
class ReportPageOpener;

// The main window: the camera list with its status images, the property tabs, the connection details
// tree and the buttons. It shows what the session holds, polls it for changes, and hands the buttons'
// work to the flows and the command line's work to the unattended run.
class COstrelDlg : public QDialog, private UpdateFlowView, private UnattendedHost {
 public:
  // With -autoclose, the window closes this long after its unattended work has ended.
  static constexpr int kAutocloseDelayMs = 5000;

  // "Ostrel - Velmora Control Panel" and the program version.
  static std::string Title();

  explicit COstrelDlg(AppSession& session, QWidget* parent = nullptr);
  ~COstrelDlg() override;

  // Start-up: the proxy, the worker, the debug log, the timers. Run once before the window is shown.
  void OnInitDialog();
  // The world is a customer's saved report replayed: the title says so, and which file it was.
  void ShowReplayOf(const std::string& report) { replay_of_ = report; }

  void OnTimer(int id);
  void ShowCameraProperties(int row, int tab) { panel_->ShowCameraProperties(row, tab); }
  void ExpandCameraNode(int row);
  void OnCycleFinished();
  veCam* CameraOfRow(int row) override { return panel_->CameraOfRow(row); }
  void RebuildConnectionTree();
  // The camera's node in the connection details tree, by its record's slot; none before a tree is built.
  QTreeWidgetItem* CameraTreeItem(int slot) const;

  // Button and list actions.
  void OnCopySerialNumber();
  // The marked property row, its values whole, to the clipboard.
  void OnCopyProperty();
  void OnEditUserId(int row);
  void OnOpenViewer();
  void OnSaveDiagnostics();
  // "Open report...": the user picks a saved report, and its page opens in the user's browser.
  void OnOpenReport();
  // Writes the page of `report` off the window thread and then opens it in the browser.
  void OpenReportPage(const std::string& report);
  void OnUpdateFirmware();
  // Downloads the newest software package and, when the user agrees, starts its verified installer.
  // Starts the package update (it runs on a thread of its own); false while another flow runs.
  bool OnUpdateSoftwarePackage();
  void OnSwitchProtocol();
  void OnDebugLogCheckBox();
  void OnShowIssues();
  void OnTestAcquisition();
  // Waits for a running acquisition test to end.
  void JoinAcquisitionTest();

  AppSession& session() { return session_; }
  veCam_Controller& controller() { return session_.controller(); }
  const UnattendedRun& unattended() const { return unattended_; }
  const UpdateFlowController& update_flow() const { return update_flow_; }
  progBar* progress() const { return progress_; }
  const QList<QIcon>& images() const { return images_; }
  int MarkedRow() const { return panel_->MarkedRow(); }
  // A flow that changes a camera (firmware update, protocol switch, emergency phase, package update,
  // acquisition test) is running; no other may start.
  bool FlowRunning() const override { return flow_running_; }
  // Waits, running the window's events, until a running flow has ended.
  void WaitForFlows();
  // Closes the window once the program was asked to end (a camera held by another application, another of
  // the maker's programs) and no flow runs; true when it did.
  bool EndIfRequested();
  // Another of the maker's programs holds the cameras: the program is asked to end and the window closes;
  // true when it did. The buttons that start work on a camera ask this first.
  bool EndsForSiblingProgram();
  // Escape and the close box: while a camera is being written the user is asked first.
  void reject() override;

 protected:
  void contextMenuEvent(class QContextMenuEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;
  // The camera list's columns follow its viewport, which also narrows when its scroll bar appears.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The title with the worker's status, and the replayed report when there is one.
  std::string WindowTitle(const std::string& status) const;
  void ConnectControls();
  void DisableControls();
  void ShowMessage(const std::string& title, const std::string& text, PromptIcon icon);
  int SlotOf(const veCam& camera) const;

  // What the flows and the unattended run need of the window.
  veCam* MarkedCamera() override { return CameraOfRow(MarkedRow()); }
  bool MarkBrokenCamera() override { return panel_->MarkBrokenCamera(); }
  bool EmergencyModelGiven() const override;
  void BeginFlow() override;
  void EndFlow() override;
  progBar* ProgressWindow() override { return progress_; }
  QWidget* DialogParent() override { return this; }
  bool JobsFromCommandLine() override { return unattended_.jobs_from_command_line(); }
  void SayDone(const std::string& text) override;
  bool MarkCameraAt(const std::string& location) override { return panel_->MarkCameraAt(location); }
  void ClearJobs() override { update_flow_.ClearJobs(); }
  void AddJobFromStep(const ProgrammingStep& step) override { update_flow_.AddJobFromStep(step); }
  bool StartUpdateFlow(bool quiet, std::function<void(bool updated)> after) override {
    return update_flow_.StartUpdateFlow(quiet, std::move(after));
  }
  bool SaveReport(const std::string& path) override { return session_.SaveReport(path); }

  AppSession& session_;
  const Ports& ports_;
  OSTREL_CommandLine* cmdline_;
  std::string replay_of_;
  QList<QIcon> images_;
  UpdateFlowController update_flow_;
  PackageUpdateFlow package_flow_;
  UnattendedRun unattended_;
  std::unique_ptr<AcquisitionFlow> acquisition_;
  std::unique_ptr<ConnectionTreeView> tree_view_;
  std::unique_ptr<ReportPageOpener> report_opener_;
  QTimer timer0_;
  QTimer timer1_;
  QTimer autoclose_timer_;  // -autoclose: the wait after the unattended work, then the window closes

  MainWindowWidgets ui_;
  std::unique_ptr<CameraPanel> panel_;
  progBar* progress_ = nullptr;
  progBar* test_progress_ = nullptr;
  bool flow_running_ = false;  // between BeginFlow and EndFlow
  std::string report_folder_;  // where "Save diagnostics" opens: the documents folder, then the last one used
};

}  // namespace ostrel
