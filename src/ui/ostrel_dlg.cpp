/*
 * Builds the main window's controls, wires their signals, polls the session for changes and hands
 * long work to the flows. OnInitDialog has to follow construction: on its ordinary path it starts
 * the worker, creates the progress window and starts both polling timers. From then on, each tick
 * of timer 0 carries the session's state into the widgets, and a finished cycle refreshes the tree
 * and buttons and moves the update flow and the unattended run on. BeginFlow and EndFlow bracket a
 * flow, and handlers check FlowRunning so that two do not overlap. Closing by hand passes through
 * reject, and the destructor waits for the flows before it stops the worker.
 */
#include "ui/ostrel_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <cerrno>

#include "app/working_folder.h"
#include "inventory/property_names.h"
#include "platform/settings.h"
#include "ui/acquisition_flow.h"
#include "ui/camera_tables.h"
#include "ui/connection_tree_view.h"
#include "ui/issues_dialog.h"
#include "ui/report_page_opener.h"
#include "ui/small_dialogs.h"
#include "ui/status_images.h"
#include "ui/status_line.h"
#include "update/button_policy.h"
#include "util/error.h"
#include "util/program_version.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// The bytes are read as UTF-8, so text handed to the widgets through here must be UTF-8.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// update_flow_ and unattended_ receive the window while ui_ and panel_ are not yet constructed,
// because those are declared after them in the class. Their constructors may store the reference
// but must not call back into the window.
COstrelDlg::COstrelDlg(AppSession& session, QWidget* parent)
    : QDialog(parent),
      session_(session),
      ports_(session.ports()),
      cmdline_(session.command_line()),
      images_(StatusImages()),
      update_flow_(session, session.services(), *this),
      package_flow_(*session.ports().prompts, *session.ports().shell, session.software()),
      unattended_(session.command_line(), *this),
      acquisition_(std::make_unique<AcquisitionFlow>(session)) {
  setWindowTitle("Velmora Control panel");
  setWindowIcon(ProgramIcon());
  ui_ = BuildMainWindow(this);
  // The panel takes the widgets, so it comes after BuildMainWindow. It must also exist before a
  // signal arrives, because nearly every list handler goes through panel_, by way of MarkedRow or
  // CameraOfRow.
  panel_ = std::make_unique<CameraPanel>(ui_, images_, controller());
  // The handlers connected here also reach tree_view_, which is created just afterwards, so
  // nothing may change the marked row in between.
  ConnectControls();
  tree_view_ = std::make_unique<ConnectionTreeView>(*ui_.tree, images_);
  report_opener_ =
      std::make_unique<ReportPageOpener>(*this, controller().ShownWorkPath("temp"), *ports_.shell);
  // Single shot: OnTimer arms it again only after the poll and the cycle's work are done, so ticks
  // of this timer do not pile up or nest inside a slow one. timer1_ repeats by itself.
  timer0_.setSingleShot(true);
  connect(&timer0_, &QTimer::timeout, this, [this] { OnTimer(0); });
  connect(&timer1_, &QTimer::timeout, this, [this] { OnTimer(1); });
  autoclose_timer_.setSingleShot(true);
  connect(&autoclose_timer_, &QTimer::timeout, this, [this] { done(0); });
}

std::string COstrelDlg::Title() {
  return std::string("Ostrel - Velmora Control Panel ") + kProgramVersion;
}

// With the status "Reading" and a replayed a.xml, the result is the program title and version
// followed by " (Reading) - replay of a.xml". An empty status leaves out the parentheses.
std::string COstrelDlg::WindowTitle(const std::string& status) const {
  std::string title = status.empty() ? Title() : Format("%s (%s)", Title().c_str(), status.c_str());
  if (!replay_of_.empty()) {
    title += " - replay of " + replay_of_;
  }
  return title;
}

// The order matters. The timers stop first because waiting for the flows runs the window's events,
// and a tick must not start new work then. The flows and the report opener hold callbacks into
// this window, so they have to end before its members are destroyed, and the worker goes last.
COstrelDlg::~COstrelDlg() {
  timer0_.stop();
  timer1_.stop();
  WaitForFlows();
  report_opener_->Join();
  // The worker's last questions need the window thread.
  session_.StopWorker([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); });
}

void COstrelDlg::ConnectControls() {
  connect(ui_.tabs, &QTabBar::currentChanged, this, [this](int tab) {
    const int row = MarkedRow();
    if (row < 0) {
      ui_.properties->setRowCount(0);
    } else {
      ShowCameraProperties(row, tab);
    }
  });
  const auto follow = [this](int row) {
    panel_->Follow(row);
    ExpandCameraNode(row);
  };
  // Clicking the row that is already marked changes no selection, so this connection is what shows
  // that camera again. A click that does move the mark can run follow twice, so follow has to stay
  // repeatable.
  connect(ui_.camera_list, &QTableWidget::cellClicked, this, [follow](int row, int) { follow(row); });
  // A row marked by the keyboard (or any other way) does what a click does: the panel, the buttons and the
  // tree always follow the marked camera, which is the one the buttons act on.
  connect(ui_.camera_list, &QTableWidget::itemSelectionChanged, this, [this, follow] {
    if (MarkedRow() >= 0) {
      follow(MarkedRow());
    } else {
      // Nothing marked (a click on the list's empty part): nothing may act on a camera the list does not
      // show as marked.
      ui_.properties->setRowCount(0);
      ui_.update_firmware->setEnabled(false);
      ui_.switch_protocol->hide();
    }
  });
  connect(ui_.camera_list, &QTableWidget::cellDoubleClicked, this,
          [this](int, int) { OnCopySerialNumber(); });
  // Together with eventFilter this catches viewport changes that leave the window's own size alone
  // and so never reach resizeEvent.
  ui_.camera_list->viewport()->installEventFilter(this);
  connect(ui_.properties, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { OnEditUserId(row); });
  // A property's whole value, however long, goes to the clipboard with its row (Ctrl+C or the table's menu).
  auto* copy = new QAction("&Copy", ui_.properties);
  copy->setShortcut(QKeySequence::Copy);
  // Limits Ctrl+C to the moments when the property table itself has the focus, so it does not take
  // the shortcut from other widgets.
  copy->setShortcutContext(Qt::WidgetShortcut);
  ui_.properties->addAction(copy);
  ui_.properties->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(copy, &QAction::triggered, this, &COstrelDlg::OnCopyProperty);
  connect(ui_.troubleshoot, &QPushButton::clicked, this, &COstrelDlg::OnShowIssues);
  connect(ui_.save_diagnostics, &QPushButton::clicked, this, &COstrelDlg::OnSaveDiagnostics);
  connect(ui_.open_viewer, &QPushButton::clicked, this, &COstrelDlg::OnOpenViewer);
  connect(ui_.update_firmware, &QPushButton::clicked, this, &COstrelDlg::OnUpdateFirmware);
  connect(ui_.switch_protocol, &QPushButton::clicked, this, &COstrelDlg::OnSwitchProtocol);
  // Connected to clicked and not to toggled: setChecked called from code does not emit clicked, so
  // OnInitDialog and the handler itself can set the box without running the handler again.
  connect(ui_.debug_log_box, &QCheckBox::clicked, this, &COstrelDlg::OnDebugLogCheckBox);
  connect(ui_.test_acquisition, &QPushButton::clicked, this, &COstrelDlg::OnTestAcquisition);
  connect(ui_.update_software, &QPushButton::clicked, this, [this] { OnUpdateSoftwarePackage(); });
}

void COstrelDlg::DisableControls() {
  ui_.tabs->setEnabled(false);
  ui_.properties->setEnabled(false);
  ui_.tree->setEnabled(false);
  ui_.update_software->setEnabled(false);
  ui_.update_firmware->setEnabled(false);
  ui_.switch_protocol->hide();
  // Only the exact setting value "1" shows the button; an empty or different value hides it.
  ui_.test_acquisition->setVisible(ports_.settings->Get(settings::kShowAcquisitionTest) == "1");
}

void COstrelDlg::OnInitDialog() {
  SetCameraListColumns(*ui_.camera_list, ui_.camera_list->viewport()->width());
  SetPropertyColumns(*ui_.properties, true);
  FitIntoScreen(*this);
  DisableControls();
  session_.SetupProxy();
  // Started ahead of the sibling check; when that check ends the window, EndIfRequested stops the
  // timer again.
  timer0_.start(500);
  if (EndsForSiblingProgram()) {
    return;
  }
  session_.StartWorker();
  setWindowTitle(Q(WindowTitle("")));
  // The driver-only run ends here with result 0 for success and 1 for failure. It needs neither
  // the debug log nor the progress window, so both are set up further down.
  if (cmdline_ != nullptr && cmdline_->hwifno_install_drv) {
    hide();
    done(session_.InstallHardwareDriver() ? 0 : 1);
    return;
  }
  ui_.debug_log_box->setChecked(true);
  // A debug log that does not start is only noted in the running log; start-up goes on without it.
  if (!session_.StartDebugLog()) {
    Log("COstrelDlg::OnInitDialog ERROR: Failed to initialize debug message monitor.");
  }
  ui_.debug_log_box->setEnabled(true);
  // The window is the Qt parent and deletes it. Until this line runs progress_ is null, and
  // OnUpdateSoftwarePackage refuses to start.
  progress_ = new progBar(this);
  timer1_.start(200);
}

// Timer 0 does the polling; any other id only advances the reading images in the camera list. The
// hide at the top runs for both timers, so with hide_ui a window that something has shown
// disappears again at the next tick.
void COstrelDlg::OnTimer(int id) {
  if (cmdline_ != nullptr && cmdline_->hide_ui) {
    hide();
  }
  if (id == 0) {
    // Returning here leaves timer 0 unarmed, so no poll follows once the window has been closed.
    if (EndIfRequested()) {
      return;
    }
    const PollResult poll = session_.Poll();
    setWindowTitle(Q(WindowTitle(poll.status)));
    // The list is refreshed before OnCycleFinished runs, so that the cycle's steps meet rows that
    // match this poll.
    if (poll.cameras_changed) {
      panel_->ShowCameraList();
    }
    if (poll.cycle_finished) {
      OnCycleFinished();
    }
    session_.CheckForCameraChanges();
    timer0_.start(500);
    // The timer armed just above is stopped again, which ends the polling. The isActive check
    // keeps a countdown that is already running from being pushed back by a further call.
    if (unattended_.MayCloseNow(session_.emergency_pending)) {
      // The 5 s before the window closes itself (what a camera may need after a reset) pass on a timer, so
      // that the window repaints and answers meanwhile.
      timer0_.stop();
      if (!autoclose_timer_.isActive()) {
        autoclose_timer_.start(kAutocloseDelayMs);
      }
    }
    return;
  }
  TurnReadingImages(*ui_.camera_list, images_, [this](int row) { return CameraOfRow(row); });
}

// Closes with result 1, unlike the automatic close, which gives 0. A caller that gets true must
// return at once and start nothing more.
bool COstrelDlg::EndIfRequested() {
  if (controller().end_requested() == ProgramEnd::kNone || FlowRunning()) {
    return false;  // a running flow ends first; the next tick closes the window
  }
  timer0_.stop();
  timer1_.stop();
  hide();
  done(1);
  return true;
}

// EndIfRequested is reached only when a sibling was found. While a flow runs the answer is still
// false, and the closing is left to a later tick of timer 0.
bool COstrelDlg::EndsForSiblingProgram() {
  return session_.EndIfSiblingRunning() && EndIfRequested();
}

void COstrelDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  SetCameraListColumns(*ui_.camera_list, ui_.camera_list->viewport()->width());
  FitPropertyColumns(*ui_.properties);
}

bool COstrelDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_.camera_list->viewport() && event->type() == QEvent::Resize) {
    SetCameraListColumns(*ui_.camera_list, ui_.camera_list->viewport()->width());
  }
  // Passing the event on, instead of returning true, lets the viewport handle its own resize as
  // well.
  return QDialog::eventFilter(watched, event);
}

bool COstrelDlg::EmergencyModelGiven() const {
  return !session_.ports().settings->Get(settings::kEmergencyModel).empty();
}

void COstrelDlg::SayDone(const std::string& text) {
  ui_.status_line->SetText(Q(text));
}

// The tree is left as it is during a scan. A row without a camera passes -1, the same value SlotOf
// gives when there are no records.
void COstrelDlg::ExpandCameraNode(int row) {
  if (session_.scanning) {
    return;
  }
  veCam* camera = CameraOfRow(row);
  tree_view_->ExpandPathTo(camera != nullptr ? SlotOf(*camera) : -1);
}

QTreeWidgetItem* COstrelDlg::CameraTreeItem(int slot) const {
  return tree_view_->CameraItem(slot);
}

// Gets the slot by subtracting the start of the records array from the camera's address, so the
// third record gives 2. The reference must point into that vector; a copy of a record would give a
// meaningless number.
int COstrelDlg::SlotOf(const veCam& camera) const {
  const auto& records = session_.controller().cameras.records;
  return records.empty() ? -1 : static_cast<int>(&camera - records.data());
}

void COstrelDlg::RebuildConnectionTree() {
  const bool built = session_.RebuildHwTree();
  tree_view_->Rebuild(session_.hw_tree(), built);
}

void COstrelDlg::OnCycleFinished() {
  RebuildConnectionTree();
  ui_.save_diagnostics->setEnabled(true);
  ui_.troubleshoot->setEnabled(TroubleshootOffered(controller().issues));
  // This step only turns the button on. A later cycle without an offer does not turn it off here,
  // whereas Troubleshoot is set either way each time.
  if (SoftwareUpdateOffered(controller().issues)) {
    ui_.update_software->setEnabled(true);
  }
  update_flow_.OnCycleFinished();
  // The callback tells the unattended run how the emergency update ended, so that run does not
  // have to watch the flow itself.
  update_flow_.RunEmergencyPhase([this](bool updated) { unattended_.UpdateEnded(updated); });
  unattended_.OnCycleFinished(session_.emergency_pending);
  panel_->RefreshSwitchButton();
}

void COstrelDlg::ShowMessage(const std::string& title, const std::string& text, PromptIcon icon) {
  ports_.prompts->MessageBox(title, text, icon, PromptButtons::kOk);
}

void COstrelDlg::OnCopySerialNumber() {
  veCam* camera = CameraOfRow(MarkedRow());
  if (camera != nullptr) {
    QApplication::clipboard()->setText(Q(camera->GetParam(prop::kSerialNumber)));
    SayDone("Serial number " + camera->GetParam(prop::kSerialNumber) + " copied to the clipboard.");
  }
}

void COstrelDlg::OnCopyProperty() {
  const QString rows = CopiedRows(*ui_.properties);
  if (!rows.isEmpty()) {
    QApplication::clipboard()->setText(rows);
    SayDone("The property was copied to the clipboard.");
  }
}

void COstrelDlg::OnEditUserId(int row) {
  const QTableWidgetItem* name = ui_.properties->item(row, 0);
  veCam* camera = CameraOfRow(MarkedRow());
  // Only the row whose first column holds the user ID name can be edited; a double click on
  // another property does nothing. A running flow blocks it too, since the flow may be changing
  // that camera.
  if (name == nullptr || name->text() != prop::kDeviceUserId || camera == nullptr || FlowRunning()) {
    return;
  }
  OstrelEditStringDlg editor(this, controller(), *camera, prop::kDeviceUserId);
  editor.exec();
  const CameraFamily* family = camera->Facts().family;
  // The family can be null, in which case no note about the power cycle is shown.
  if (family != nullptr && family->user_id_after_power_cycle) {
    ShowMessage("Warning", "Note: Camera will report old User-ID until next power cycle.",
                PromptIcon::kWarning);
  }
  // Reports the cameras as changed after the editor closes, so that the edit does not stay
  // unnoticed by the rest of the program.
  controller().MarkCamerasChanged();
}

void COstrelDlg::OnOpenViewer() {
  session_.OpenViewer(CameraOfRow(MarkedRow()));
}

void COstrelDlg::OnSaveDiagnostics() {
  if (FlowRunning()) {
    return;
  }
  // The documents folder first, then wherever the user saved last.
  if (report_folder_.empty()) {
    report_folder_ = DocumentsFolder();
  }
  QFileDialog dialog(this, "Save diagnostics", Q(report_folder_ + "/ostrel_report.xml"), "XML Files (*.xml)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without a suffix gets one: "cam1" is saved as cam1.xml.
  dialog.setDefaultSuffix("xml");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return;
  }
  const std::string path = dialog.selectedFiles().first().toStdString();
  // Remembered before the report is written, so the next dialog opens in this folder even if the
  // saving fails.
  report_folder_ = QFileInfo(dialog.selectedFiles().first()).absolutePath().toStdString();
  // Library calls set errno on failure but do not clear it on success. Without this reset, an old
  // value could be shown as the reason for this failure.
  errno = 0;
  if (!session_.SaveReport(path)) {
    const std::string reason = errno != 0 ? SystemReason(errno) : "the report could not be made";
    ShowMessage("Error", "The diagnostic report could not be written to " + path + "\n" + reason,
                PromptIcon::kError);
    SayDone("The report was not saved.");
    return;
  }
  SayDone("Report saved to " + path);
}

// Shares report_folder_ with OnSaveDiagnostics, so each dialog opens where the other was last
// used. Cancelling gives an empty name and leaves the folder unchanged.
void COstrelDlg::OnOpenReport() {
  if (report_folder_.empty()) {
    report_folder_ = DocumentsFolder();
  }
  const QString chosen = QFileDialog::getOpenFileName(this, "Open report", Q(report_folder_),
                                                      "XML Files (*.xml);;All Files (*)");
  if (!chosen.isEmpty()) {
    report_folder_ = QFileInfo(chosen).absolutePath().toStdString();
    OpenReportPage(chosen.toStdString());
  }
}

void COstrelDlg::OpenReportPage(const std::string& report) {
  const bool started = report_opener_->Start(
      report,
      [this, report](const std::string& problem, const std::string& page, const std::string& browser) {
        // A problem takes precedence, because then there is no page to speak of. An empty problem
        // with a browser text means that the page exists but was not shown, and both empty means
        // success.
        if (!problem.empty()) {
          ShowMessage("Open report", problem, PromptIcon::kError);
          SayDone("The report was not opened.");
        } else if (!browser.empty()) {
          ShowMessage("Open report",
                      "The page of the report was written, but no browser could be started.\n" + browser +
                          "\n" + page,
                      PromptIcon::kWarning);
          SayDone("No browser could show the report's page; it is " + page);
        } else {
          SayDone("The report's page is opening in your browser: " + page);
        }
      });
  SayDone(started ? "Writing the page of " + report + "\u2026"
                  : "A report's page is being written; wait for it.");
}

void COstrelDlg::BeginFlow() {
  flow_running_ = true;
  // The camera a flow works on keeps the mark when it comes back after the flow's rescan.
  panel_->KeepMarkedCamera();
  // Disabling the container switches off the buttons and the check box together, while each keeps
  // its own enabled state. EndFlow therefore brings back exactly what was available, including
  // changes made to single buttons meanwhile.
  ui_.flow_controls->setEnabled(false);
}

void COstrelDlg::EndFlow() {
  flow_running_ = false;
  ui_.flow_controls->setEnabled(true);
}

void COstrelDlg::OnUpdateFirmware() {
  // The running flow is checked first, so the sibling program is not looked for in the middle of a
  // flow.
  if (FlowRunning() || EndsForSiblingProgram()) {
    return;
  }
  update_flow_.StartFirmwareUpdate(false, [this](bool updated) {
    SayDone(updated ? "The firmware update finished; the cameras are read again."
                    : update_flow_.NotUpdatedText("firmware update"));
  });
}

bool COstrelDlg::OnUpdateSoftwarePackage() {
  if (FlowRunning() || progress_ == nullptr) {
    return false;
  }
  // Comes before Start so that no other flow can slip in. If Start returns false, this method ends
  // the flow itself; otherwise the outcome callback does, and it also asks for a new scan.
  BeginFlow();
  // The versions come from the marked camera's record, where the diagnosis put them.
  const veCam* camera = MarkedCamera();
  // Without a marked camera both versions are empty strings. The offered one is stored under the
  // package property's name with the availability suffix appended.
  const std::string installed = camera != nullptr ? camera->GetParam(prop::kApiPackage) : "";
  const std::string offered =
      camera != nullptr ? camera->GetParam((std::string(prop::kApiPackage) + prop::kAvailSuffix).c_str())
                        : "";
  // temp/ of the working folder, by its full path as the user reads it.
  const bool started = package_flow_.Start(
      *progress_, controller().ShownWorkPath("temp"), installed, offered,
      [this](int result) { done(result); },
      [this](const std::string& outcome) {
        EndFlow();
        SayDone(outcome);
        session_.RequestScan();
      });
  if (!started) {
    EndFlow();
  }
  return started;
}

void COstrelDlg::OnSwitchProtocol() {
  if (FlowRunning() || EndsForSiblingProgram()) {
    return;
  }
  update_flow_.SwitchProtocol();
}

// Asks about whichever flow is running, and any answer other than Yes keeps the window open.
// Agreeing during a firmware update does not stop the update: the destructor still waits for it in
// WaitForFlows.
void COstrelDlg::reject() {
  if (update_flow_.Running() &&
      ports_.prompts->MessageBox(
          "Warning", "A firmware update is running; closing now can leave the camera unusable. Close anyway?",
          PromptIcon::kWarning, PromptButtons::kYesNoDefaultNo) != PromptAnswer::kYes) {
    return;
  }
  if (package_flow_.Running()) {
    if (ports_.prompts->MessageBox(
            "Warning", "The software package is being downloaded. Stop the download and close Ostrel?",
            PromptIcon::kWarning, PromptButtons::kYesNoDefaultNo) != PromptAnswer::kYes) {
      return;
    }
    package_flow_.Cancel();  // the window waits for its end as it closes, and no box follows
  }
  if (acquisition_->Running()) {
    // The begin and end calls bracket the message box on both answers. On Yes, StopForClose has to
    // come before the question is ended.
    acquisition_->BeginCloseQuestion();
    const PromptAnswer answer =
        ports_.prompts->MessageBox("Warning", "An acquisition test is running. Stop it and close Ostrel?",
                                   PromptIcon::kWarning, PromptButtons::kYesNoDefaultNo);
    if (answer == PromptAnswer::kYes) {
      acquisition_->StopForClose();  // the window waits for its end as it closes
    }
    acquisition_->EndCloseQuestion();
    if (answer != PromptAnswer::kYes) {
      return;
    }
  }
  QDialog::reject();
}

// The firmware update is waited for to its end and not cancelled, while the download and the
// acquisition test are told to stop first. Called from the destructor, so it must also work when
// nothing is running.
void COstrelDlg::WaitForFlows() {
  update_flow_.WaitUntilEnded();
  package_flow_.Cancel();  // a download that would outlast the window stops
  package_flow_.WaitUntilEnded();
  acquisition_->StopForClose();  // a test ends at its next image, and nobody is left for its result box
  acquisition_->WaitUntilEnded();
}

void COstrelDlg::OnDebugLogCheckBox() {
  // The box already has its new state when clicked arrives, so isChecked is what the user asked
  // for. On failure it is cleared, and that does not call this handler again.
  if (!session_.LogAllProcesses(ui_.debug_log_box->isChecked())) {
    ShowMessage("Warning", "Could not initialize debug logging. Please run Ostrel as Administrator.",
                PromptIcon::kWarning);
    ui_.debug_log_box->setChecked(false);
  }
}

void COstrelDlg::OnShowIssues() {
  IssuesDialog issues(this, controller());
  issues.exec();
}

void COstrelDlg::OnTestAcquisition() {
  if (EndsForSiblingProgram()) {
    return;
  }
  veCam* camera = CameraOfRow(MarkedRow());
  if (camera == nullptr || FlowRunning()) {
    return;  // one flow at a time
  }
  // Created at the first test and reused by later ones; the window owns it as its Qt parent.
  if (test_progress_ == nullptr) {
    test_progress_ = new progBar(this);
  }
  BeginFlow();
  // A false return means that no test was started, so the flow is ended here. Otherwise the
  // callback ends it when the test is over.
  if (!acquisition_->Start(*camera, *test_progress_, [this] { EndFlow(); })) {
    EndFlow();
  }
}

void COstrelDlg::JoinAcquisitionTest() {
  acquisition_->WaitUntilEnded();
}

void COstrelDlg::contextMenuEvent(QContextMenuEvent* event) {
  // Linux has no system menu: the about entry sits in the window's context menu.
  QMenu menu(this);
  QAction* open_report = menu.addAction("Open &report\u2026");
  QAction* about = menu.addAction("&About Ostrel...");
  // Dismissing the menu returns null, which matches neither action, so nothing happens.
  QAction* chosen = menu.exec(event->globalPos());
  if (chosen == about) {
    AboutDlg(this).exec();
  } else if (chosen == open_report) {
    OnOpenReport();
  }
}

}  // namespace ostrel
