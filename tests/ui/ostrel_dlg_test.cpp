// The main window's tests, with real widgets offscreen. One file because its two fixtures (a scripted world,
// and the demo world with its update server) are shared by every window behaviour; it is long because each
// behaviour needs the window running through cycles and flows, not because its cases repeat.
#include "ui/ostrel_dlg.h"
#include "ui/qt_prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "app/program_services.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/hw_item_text.h"
#include "diagnostics/issue_catalogue.h"
#include "inventory/property_names.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "sim/sim_platform.h"
#include "sim/virtual_fx3.h"
#include "support/fake_ports.h"
#include "support/program_folder.h"
#include "support/report_builder.h"
#include "support/scenario_builder.h"
#include "support/server_process.h"
#include "support/table_settings.h"
#include "ui/camera_tables.h"
#include "ui/connection_tree_view.h"
#include "ui/issues_dialog.h"
#include "ui/small_dialogs.h"
#include "ui/status_images.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

using testing_support::CameraXml;
using testing_support::Node;
using testing_support::Prop;

class WindowTest : public testing::Test {
 protected:
  void Open(const std::string& scenario_body = "") {
    platform_ = std::make_unique<sim::SimPlatform>(
        folder_.Write("world.xml", testing_support::ScenarioXml(scenario_body)));
    Ports ports = platform_->ports();
    ports.prompts = &prompts_;
    ports.processes = &processes_;
    ports.clock = &clock_;
    ports.settings = &settings_;
    if (shell_ != nullptr) {
      ports.shell = shell_;
    }
    session_ = std::make_unique<AppSession>(ports, services_, &command_line_);
    window_ = std::make_unique<COstrelDlg>(*session_);
    window_->resize(900, 640);
  }

  template <typename Widget>
  Widget* Child(const char* id) const {
    return window_->findChild<Widget*>(id);
  }
  QTableWidget* Cameras() const { return Child<QTableWidget>("1008"); }
  QTableWidget* Properties() const { return Child<QTableWidget>("1010"); }
  QPushButton* ButtonOf(const char* id) const { return Child<QPushButton>(id); }

  // The index of the status image an item shows, or -1.
  int ImageOf(const QIcon& icon) const {
    for (int i = 0; i < window_->images().size(); ++i) {
      if (icon.cacheKey() == window_->images()[i].cacheKey()) {
        return i;
      }
    }
    return -1;
  }

  veCam& Record(int slot, std::int32_t state, const std::string& serial, const std::string& model) {
    veCam& camera = window_->controller().GetCameraByID(slot);
    camera.SetSerialNumber(serial);
    camera.SetParamValue(prop::kOrderId, std::to_string(slot));
    camera.SetParamValue(prop::kModelName, model);
    camera.SetParamValue(prop::kInterface, "USB 3.0");
    camera.state = state;
    return camera;
  }

  // Shows the acquisition test's button and starts the test of one PE camera streaming at `rate` images a
  // second; standard output is being captured.
  void StartAcquisitionTest(const char* rate) {
    settings_.Set(settings::kShowAcquisitionTest, "1");  // handed in: the environment stays as it is
    Open(CameraXml("12345678", "PE013MG", "LOC", std::string("<stream rate='") + rate + "'/>"));
    window_->controller().RequestScan();
    testing::internal::CaptureStdout();
    window_->controller().RunScanCycle();
    window_->controller().MarkCamerasChanged();
    window_->OnTimer(0);
    window_->OnInitDialog();
    window_->controller().StopWorker();
    ButtonOf("1015")->click();
  }

  // A test on a new window that would run its full time (the fake clock never reaches its 10 s), once its
  // progress window offers Stop; null when it does not within 5 s.
  progBar* StartLongAcquisitionTest() {
    window_.reset();
    prompts_.Clear();
    prompts_.answer = PromptAnswer::kYes;
    StartAcquisitionTest("50");
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      for (progBar* window : window_->findChildren<progBar*>()) {
        if (window->isVisible() && window->button()->isVisible()) {
          return window;  // the test's own, beside the update's
        }
      }
    }
    return nullptr;
  }

  void Tick() {
    testing::internal::CaptureStdout();
    window_->OnTimer(0);
    testing::internal::GetCapturedStdout();
  }

  std::vector<std::string> PropertyRows() const {
    std::vector<std::string> rows;
    for (int row = 0; row < Properties()->rowCount(); ++row) {
      std::string line;
      for (int column = 0; column < Properties()->columnCount(); ++column) {
        const QTableWidgetItem* item = Properties()->item(row, column);
        line += (column ? "|" : "") + (item ? item->text().toStdString() : std::string());
      }
      const QTableWidgetItem* name = Properties()->item(row, 0);
      rows.push_back(line + " #" + std::to_string(ImageOf(name->icon())));
    }
    return rows;
  }

  testing_support::TempFolder folder_;
  testing_support::RecordingPrompts prompts_;
  testing_support::RecordingProcesses processes_;
  testing_support::FakeClock clock_;
  testing_support::TableSettings settings_{true};  // the environment's, but for what a test sets
  Shell* shell_ = nullptr;                         // the system's unless a test sets its own before Open
  OSTREL_CommandLine command_line_;
  CycleServices services_;
  std::unique_ptr<sim::SimPlatform> platform_;
  std::unique_ptr<AppSession> session_;
  std::unique_ptr<COstrelDlg> window_;
};

TEST_F(WindowTest, RowsShowEveryStateWithItsImage) {
  Open();
  Record(0, kStateReading, "1", "PE013MG");
  Record(1, kStateDiagnosedOk, "2", "PH025C");
  Record(2, kStateDiagnosedWithIssues, "3", "PA009M");
  Record(3, kStateBootLoader, "-", "Velmora Bootloader");
  Record(4, kStateFlashProblem, "-", "Velmora Camera");
  window_->controller().MarkCamerasChanged();
  Tick();
  ASSERT_EQ(Cameras()->rowCount(), 5);
  const std::pair<const char*, int> expected[] = {
      {"Reading", 3}, {"OK", 0}, {"Issues", 1}, {"Trouble", 2}, {"Trouble", 2}};
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(Cameras()->item(row, 0)->text().toStdString(), expected[row].first);
    EXPECT_EQ(ImageOf(Cameras()->item(row, 0)->icon()), expected[row].second) << row;
  }
  EXPECT_EQ(Cameras()->item(1, 1)->text(), "PH025C");
  EXPECT_EQ(Cameras()->item(1, 2)->text(), "2");
  EXPECT_EQ(Cameras()->item(1, 3)->text(), "USB 3.0");
  EXPECT_EQ(window_->MarkedRow(), 0) << "the first camera added is selected";
  EXPECT_EQ(Cameras()->item(2, 0)->toolTip(), "Issues: 0 \u2014 see Troubleshoot My System");
  EXPECT_EQ(Cameras()->item(1, 0)->data(Qt::AccessibleTextRole).toString(), "OK: nothing to be done");
  EXPECT_EQ(Child<QTabBar>("1000")->currentIndex(), 0);
  EXPECT_FALSE(window_->controller().TakeCamerasChanged());

  // The camera being read turns its magnifying glass every 200 ms; the others keep their image.
  std::vector<int> frames;
  for (int i = 0; i < 4; ++i) {
    window_->OnTimer(1);
    frames.push_back(ImageOf(Cameras()->item(0, 0)->icon()));
  }
  EXPECT_EQ(frames, (std::vector<int>{4, 5, 6, 3}));
  EXPECT_EQ(ImageOf(Cameras()->item(1, 0)->icon()), 0);
}

TEST_F(WindowTest, NoCameraLeavesThePanelsDisabled) {
  Open();
  window_->OnInitDialog();
  testing::internal::CaptureStdout();
  window_->controller().StopWorker();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Cameras()->rowCount(), 0);
  EXPECT_EQ(Properties()->rowCount(), 0);
  EXPECT_FALSE(Child<QTabBar>("1000")->isEnabled());
  EXPECT_FALSE(Properties()->isEnabled());
  EXPECT_FALSE(Child<QTreeWidget>("1009")->isEnabled());
  EXPECT_FALSE(ButtonOf("1012")->isEnabled());
  EXPECT_FALSE(ButtonOf("1011")->isEnabled());
  EXPECT_FALSE(ButtonOf("1001")->isEnabled());
  EXPECT_FALSE(ButtonOf("1002")->isEnabled());
  EXPECT_TRUE(ButtonOf("1015")->isHidden());
  EXPECT_TRUE(ButtonOf("1017")->isHidden());
  EXPECT_TRUE(ButtonOf("1007")->isHidden());
  EXPECT_TRUE(Child<QCheckBox>("1020")->isChecked());
  EXPECT_EQ(window_->windowTitle(), "Ostrel - Velmora Control Panel V4.19.02.00");
}

TEST_F(WindowTest, AReplayedWorldNamesItsReportInTheTitle) {
  Open("<replay report='/srv/support/line-3.xml'/>");
  window_->ShowReplayOf(platform_->world().scenario().replay_of);
  window_->OnInitDialog();
  EXPECT_EQ(window_->windowTitle(),
            "Ostrel - Velmora Control Panel V4.19.02.00 - replay of /srv/support/line-3.xml");
  window_->OnTimer(0);
  EXPECT_TRUE(window_->windowTitle().endsWith(" - replay of /srv/support/line-3.xml"))
      << window_->windowTitle().toStdString();
  testing::internal::CaptureStdout();
  window_->controller().StopWorker();
  testing::internal::GetCapturedStdout();
}

TEST_F(WindowTest, PropertyTabsShowValuesWithTheirStatus) {
  Open();
  veCam& camera = Record(0, kStateDiagnosedWithIssues, "12345678", "PE013MG");
  camera.SetParamValue(prop::kSensorModel, "VS1300M");
  camera.SetParamValue(prop::kDeviceUserId, "-");
  camera.SetParamValue(prop::kFirmwareCpu, "2.25");
  camera.SetParamValue("firmware CPU_avail", "2.30");
  camera.SetParamValue(prop::kFirmwareFpga, "1.18");
  camera.SetParamValue("firmware FPGA_avail", "1.18");
  camera.SetParamVerified(prop::kFirmwareFpga, true);
  camera.SetParamValue(prop::kHwRevision, "");
  camera.SetParamValue(prop::kBandwidth, "375 MByte/s");
  camera.SetParamValue(prop::kFormat, "2048x1088, max_bits_per_pix:12");
  camera.SetParamValue(prop::kStandbyVolt, "4.500 V");
  camera.SetParamValue(prop::kShading, "x");
  IssueList& issues = window_->controller().issues;
  issues.NewPublicIssue(3003, kIssueWarning, "12345678", prop::kFirmwareCpu, "");
  issues.NewPublicIssue(2310, kIssueError, "12345678", prop::kStandbyVolt, "");
  window_->controller().MarkCamerasChanged();
  Tick();

  EXPECT_EQ(PropertyRows(), (std::vector<std::string>{"sensor model|VS1300M #-1", "device user id|- #-1",
                                                      "firmware CPU|2.25 #1", "firmware FPGA|1.18 #0",
                                                      "bandwidth|375 MByte/s #-1"}))
      << "empty values have no row";
  Child<QTabBar>("1000")->setCurrentIndex(1);
  EXPECT_EQ(PropertyRows(), (std::vector<std::string>{"format|2048x1088, max_bits_per_pix:12 #-1",
                                                      "shading|x #-1", "standby volt.|4.500 V #2"}));
  Child<QTabBar>("1000")->setCurrentIndex(2);
  EXPECT_EQ(Properties()->horizontalHeaderItem(0)->text(), "Component");
  EXPECT_EQ(PropertyRows(),
            (std::vector<std::string>{"firmware CPU|2.25|2.30 #1", "firmware FPGA|1.18|1.18 #0"}));

  EXPECT_TRUE(ButtonOf("1012")->isEnabled()) << "a firmware component with a warning";
  EXPECT_FALSE(ButtonOf("1011")->isEnabled());
  EXPECT_TRUE(Child<QTabBar>("1000")->isEnabled());
}

TEST_F(WindowTest, ButtonsFollowTheIssues) {
  Open();
  veCam& camera = Record(0, kStateDiagnosedWithIssues, "12345678", "PE013MG");
  camera.SetParamValue(prop::kApiPackage, "4.19.02");
  window_->controller().issues.NewPublicIssue(3002, kIssueWarning, "12345678", prop::kApiPackage, "");
  window_->controller().issues.NewPublicIssue(3007, kIssueError, "-", prop::kFirmwareCpu, "");
  camera.can_switch_to_own = 1;
  window_->controller().MarkCamerasChanged();
  Tick();
  EXPECT_FALSE(ButtonOf("1012")->isEnabled())
      << "another camera's broken firmware is repaired from its own row, not from this camera's";
  EXPECT_TRUE(ButtonOf("1011")->isEnabled()) << "an old software package";
  EXPECT_FALSE(ButtonOf("1017")->isHidden());
  EXPECT_EQ(ButtonOf("1017")->text().remove('&'), "Switch Camera to Velmora API");
}

TEST_F(WindowTest, TitleShowsTheScanStatus) {
  Open();
  testing::internal::CaptureStdout();
  window_->controller().SetStatus("Scanning buses");
  testing::internal::GetCapturedStdout();
  Tick();
  EXPECT_EQ(window_->windowTitle(), "Ostrel - Velmora Control Panel V4.19.02.00 (Scanning buses)");
  testing::internal::CaptureStdout();
  window_->controller().SetStatus("");
  testing::internal::GetCapturedStdout();
  Tick();
  EXPECT_EQ(window_->windowTitle(), "Ostrel - Velmora Control Panel V4.19.02.00");
}

// A rescan that rebuilds the list keeps the camera the user marked, and the tab, wherever its row goes; the
// S/N copied by a double click says so.
TEST_F(WindowTest, TheMarkedCameraStaysMarkedAcrossRescans) {
  Open();
  Record(0, kStateDiagnosedOk, "11111111", "PE013MG");
  Record(1, kStateDiagnosedOk, "22222222", "PH025C");
  window_->controller().MarkCamerasChanged();
  Tick();
  Child<QTabBar>("1000")->setCurrentIndex(1);
  ASSERT_EQ(window_->MarkedRow(), 0);

  // The marked camera goes and comes back behind the other: the list is rebuilt in a new order.
  veCam& first = window_->controller().GetCameraByID(0);
  first.ClearParams();
  first.state = kStateFree;
  Record(2, kStateDiagnosedOk, "11111111", "PE013MG");
  window_->controller().MarkCamerasChanged();
  Tick();
  ASSERT_EQ(Cameras()->rowCount(), 2);
  ASSERT_GE(window_->MarkedRow(), 0);
  EXPECT_EQ(window_->MarkedRow(), 1);
  EXPECT_EQ(Cameras()->item(window_->MarkedRow(), 2)->text(), "11111111");
  EXPECT_EQ(Child<QTabBar>("1000")->currentIndex(), 1);

  window_->OnCopySerialNumber();
  EXPECT_EQ(QApplication::clipboard()->text(), "11111111");
  EXPECT_EQ(Child<QLabel>("status_line")->text(), "Serial number 11111111 copied to the clipboard.");
}

// The shares 1 : 1.8 : 1.3 : 1 of a fifth of the width; the last column takes what is left of 500 pixels
// (its share would need 507), so the list never scrolls sideways.
TEST_F(WindowTest, CameraListColumnsForA500PixelList) {
  Open();
  SetCameraListColumns(*Cameras(), 500);
  EXPECT_EQ(Cameras()->columnWidth(0), 100);
  EXPECT_EQ(Cameras()->columnWidth(1), 180);
  EXPECT_EQ(Cameras()->columnWidth(2), 130);
  EXPECT_EQ(Cameras()->columnWidth(3), 90);
}

TEST_F(WindowTest, IssuesWindowListsPublicIssuesAndExplainsThem) {
  Open();
  Record(0, kStateDiagnosedWithIssues, "12345678", "PE013MG");
  IssueList& issues = window_->controller().issues;
  issues.NewPublicIssue(2002, kIssueError, "", "", "");
  issues.NewInternalIssue(2050, kIssueWarning, "", "", "x");
  issues.NewPublicIssue(2305, kIssueWarning, "12345678", "", "");
  issues.NewPublicIssue(2301, kIssueWarning, "gone", "host controller", "");
  issues.NewPublicIssue(2053, kIssueWarning, "", "", "");
  issues.NewPublicIssue(7777, kIssueWarning, "", "", "");
  IssuesDialog dialog(window_.get(), window_->controller());
  QTableWidget* list = dialog.findChild<QTableWidget*>("1014");
  ASSERT_EQ(list->rowCount(), 5) << "internal issues never appear";
  EXPECT_EQ(list->item(0, 0)->text(), "2002");
  EXPECT_EQ(list->item(0, 1)->text(), "No Velmora camera has been found in the system.");
  EXPECT_EQ(list->item(0, 2)->text(), "");
  EXPECT_EQ(list->item(1, 2)->text(), "PE013MG/12345678");
  EXPECT_EQ(list->item(2, 2)->text(), "") << "a camera that is gone";
  EXPECT_EQ(list->item(1, 0)->data(Qt::UserRole).toInt(), 2) << "the slot in the issue list";

  EXPECT_EQ(
      dialog.DetailsText(0),
      "Diagnose ID: 2002\n\nCamera: \n\nIssue: No Velmora camera has been found in the system.\n\n"
      "Solution: \n\nStep0:Install latest Velmora Software Package.\n\nStep1:If camera is connected - please "
      "disconnect and connect it again. If camera is not connected - please connect it.\n\nStep2:Update "
      "camera "
      "firmware by clicking on button Firmware.\n\nStep3:Restart this computer.\n");
  EXPECT_EQ(dialog.DetailsText(2),
            "Diagnose ID: 2305\n\nCamera: PE013MG/SN:12345678\n\nIssue: Camera is connected to USB "
            "controller - that is "
            "connected to another controller.\n\nSolution: \n\nStep0:Connect camera directly to nearest USB "
            "connector. "
            "The best to the computer mainboard.\n");
  EXPECT_EQ(dialog.DetailsText(3),
            "Diagnose ID: 2301\n\nCamera: \n\nIssue: Camera is connected to USB3 controller that is not "
            "supported.\n\n"
            "Solution: Please connect the USB3 camera to controller - that is supported.\n");
  // No issue leaves the user with an empty solution: one without steps, and one the catalogue lacks.
  const std::string no_steps =
      "Solution: No steps are known for this issue. Please save diagnostics and send the report to Velmora "
      "Support.\n";
  EXPECT_THAT(dialog.DetailsText(4), testing::EndsWith("for device\n\n" + no_steps));
  EXPECT_EQ(dialog.DetailsText(5), "Diagnose ID: 7777\n\nCamera: \n\nIssue: \n\n" + no_steps);

  dialog.ShowDetails();  // no row marked: the first row
  dialog.reject();       // Escape shows the details and leaves the window open
  ASSERT_EQ(prompts_.boxes().size(), 2u);
  EXPECT_EQ(prompts_.boxes()[0].rfind("Issue Detail|Diagnose ID: 2002", 0), 0u);
  EXPECT_EQ(dialog.result(), 0);
}

// The issues window shares its list's real width 1 : 7 : 2 and grows each row to its wrapped description:
// no text is cut at the window's first size, nor when it is made narrower or wider.
TEST_F(WindowTest, ReadableIssuesWindowShowsWholeTexts) {
  Open();
  Record(0, kStateDiagnosedWithIssues, "12345678", "PE013MG");
  IssueList& issues = window_->controller().issues;
  for (const int id : {2002, 2305, 2703, 3003}) {
    issues.NewPublicIssue(id, kIssueWarning, id == 2002 ? "" : "12345678", "", "");
  }
  IssuesDialog dialog(window_.get(), window_->controller());
  QTableWidget* list = dialog.findChild<QTableWidget*>("1014");
  for (const int width : {810, 560, 1200}) {
    dialog.resize(width, 264);
    dialog.show();
    QApplication::processEvents();
    const int viewport = list->viewport()->width();
    if (width == 810) {
      EXPECT_NEAR(list->columnWidth(1), viewport * 7 / 10, 10) << "1 : 7 : 2";
    }
    EXPECT_LE(list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2), viewport) << width;
    constexpr int kCellMargins = 8;
    for (int row = 0; row < list->rowCount(); ++row) {
      const QString description = list->item(row, 1)->text();
      const QRect wrapped = list->fontMetrics().boundingRect(
          QRect(0, 0, list->columnWidth(1) - kCellMargins, 100000), Qt::TextWordWrap, description);
      EXPECT_LE(wrapped.height(), list->rowHeight(row)) << width << " " << description.toStdString();
      const QString camera = list->item(row, 2)->text();
      EXPECT_LE(list->fontMetrics().horizontalAdvance(camera), list->columnWidth(2) - kCellMargins)
          << width << " " << camera.toStdString();
    }
  }
  dialog.hide();
}

// A silent wait moves the progress bar with the time, never to its end before the work reports again; the
// next position or step ends it.
TEST_F(WindowTest, ProgressBarShowsAWaitPassing) {
  Open();
  progBar progress(window_.get());
  progress.SetPosition(100);
  progress.ShowWait(10000);
  EXPECT_EQ(progress.bar()->value(), 0) << "the wait's own progress";
  const std::pair<qint64, int> along[] = {{2500, 25}, {5000, 50}, {9000, 90}, {10000, 93}, {60000, 98}};
  for (const auto& [elapsed, shown] : along) {
    progress.ShowWaitAt(elapsed);
    EXPECT_EQ(progress.bar()->value(), shown) << elapsed;
  }
  progress.SetPosition(30);
  EXPECT_EQ(progress.bar()->value(), 30);
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 600) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(progress.bar()->value(), 30) << "the wait no longer moves the bar";
}

// A picture of a shown window, named for the scale the test runs at.
void ScreenshotAtScale(QWidget* widget, const std::string& name) {
  const char* scale = std::getenv("QT_SCALE_FACTOR");
  QDir().mkpath(OSTREL_SCREENSHOT_DIR);
  const QString file = QString::fromStdString(std::string(OSTREL_SCREENSHOT_DIR "/") + name + "_scale" +
                                              (scale != nullptr ? scale : "1") + ".png");
  EXPECT_TRUE(widget->grab().save(file)) << file.toStdString();
}

// The small dialogs show their whole titles and status lines: the proxy dialog is as wide as its title, and
// the progress window shows a long status line from its beginning, widening for it.
TEST_F(WindowTest, ReadableSmallDialogsShowWholeTexts) {
  Open();
  OstrelDLG_Proxy proxy(window_.get(), "");
  EXPECT_GE(proxy.minimumWidth(), proxy.fontMetrics().horizontalAdvance(proxy.windowTitle()));
  progBar progress(window_.get());
  const std::string line =
      "Emergency update, phase 1 of 2: starting the CPU firmware in the camera's RAM (this takes up to 80 s)";
  progress.show();
  progress.SetStatusText(line);
  QApplication::processEvents();
  EXPECT_EQ(progress.status()->cursorPosition(), 0) << "the beginning shows";
  EXPECT_LE(progress.status()->fontMetrics().horizontalAdvance(QString::fromStdString(line)),
            progress.status()->width())
      << "the whole line shows";
  ScreenshotAtScale(&progress, "progress_window");
  progress.hide();
  proxy.show();
  QApplication::processEvents();
  ScreenshotAtScale(&proxy, "proxy_dialog");
  proxy.hide();
  AboutDlg about(window_.get());
  about.show();
  QApplication::processEvents();
  ScreenshotAtScale(&about, "about_dialog");
  about.hide();
  CamModelDlg model(window_.get(), nullptr);
  model.show();
  QApplication::processEvents();
  ScreenshotAtScale(&model, "camera_model_dialog");
  model.hide();
  veCam& camera = Record(0, kStateDiagnosedOk, "12345678", "PE013MG");
  camera.SetParamValue(prop::kDevUidMaxLen, "16");
  OstrelEditStringDlg editor(window_.get(), window_->controller(), camera, prop::kDeviceUserId);
  EXPECT_GE(editor.minimumWidth(), editor.fontMetrics().horizontalAdvance(editor.windowTitle()));
  editor.show();
  QApplication::processEvents();
  ScreenshotAtScale(&editor, "user_id_editor");
  editor.hide();
}

// Tab leaves the camera list and reaches every button of the window, then the tabs, the properties and the
// tree; it never cycles through the list's cells.
TEST_F(WindowTest, TabReachesEveryButton) {
  Open();
  Record(0, kStateDiagnosedOk, "12345678", "PE013MG");
  Tick();
  window_->show();
  window_->activateWindow();
  for (const char* id : {"1001", "1002", "1012", "1011", "1017", "1007", "1015"}) {
    ButtonOf(id)->setEnabled(true);
    ButtonOf(id)->show();
  }
  Cameras()->setFocus();
  QApplication::processEvents();
  std::vector<std::string> reached;
  for (int press = 0; press < 14; ++press) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << press;
    reached.push_back(focused->objectName().toStdString());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focused, &tab);
    QApplication::processEvents();
  }
  const std::vector<std::string> expected = {"1008", "1001", "1002", "1012", "1011", "1017",
                                             "1007", "1015", "1020", "1000", "1010", "1009"};
  EXPECT_EQ(std::vector<std::string>(reached.begin(), reached.begin() + 12), expected);
  EXPECT_EQ(reached[12], "1008") << "and round again";

  // Each button and the check box has a key of its own (Alt and its underlined letter) and a tooltip; the
  // lists and the tree have names for screen readers.
  std::set<QString> keys;
  for (const char* id : {"1001", "1002", "1012", "1011", "1017", "1007", "1015", "1020"}) {
    const QAbstractButton* button = Child<QAbstractButton>(id);
    const QKeySequence key = QKeySequence::mnemonic(button->text());
    EXPECT_FALSE(key.isEmpty()) << id;
    EXPECT_TRUE(keys.insert(key.toString()).second) << id << " shares its key";
    EXPECT_FALSE(button->toolTip().isEmpty()) << id;
  }
  for (const char* id : {"1008", "1010", "1000", "1009"}) {
    EXPECT_FALSE(Child<QWidget>(id)->accessibleName().isEmpty()) << id;
  }
  window_->hide();
}

// A tree item's tooltip spells out its bracket: each link fact with what it could be, and what is too low.
TEST(ConnectionTreeTooltipTest, SpellsOutTheBracket) {
  HwItem item;
  item.device = "PCI Express Root Port";
  item.version = "3.0";
  item.width = "x1";
  item.max_width = "x4";
  item.speed = "5.0 GT/s";
  item.max_speed = "8.0 GT/s";
  item.payload = "256 bytes";
  item.max_payload = "256 bytes";
  item.low_width = 1;
  item.low_speed = 1;
  EXPECT_EQ(
      ExplainHwItem(item),
      "PCI Express Root Port\nPCI Express 3.0, link x1 of a possible x4 at 5.0 GT/s of a possible 8.0 GT/s, "
      "payload 256 bytes\nLess than the camera needs: link width, speed\nThe tree marks each link of the "
      "camera's "
      "chain that is below the camera's own link; the mark raises no issue by itself: the diagnosis's "
      "findings "
      "are in Troubleshoot My System.");
  HwItem hub;
  hub.device = "USB 3.0 Hub";
  EXPECT_EQ(ExplainHwItem(hub), "USB 3.0 Hub") << "no bracket, nothing more to say";
}

TEST_F(WindowTest, TreeSharesItemsOfCamerasBehindOneHub) {
  testing_support::ProgramFolder program(false);  // the working folder the window starts in
  Open();
  std::ofstream(program.path() + "/temp/hw_arch.xml") << testing_support::Report("").replace(
      testing_support::Report("").find("<MOBO><NodeName>Motherboard</NodeName>"),
      std::string("<MOBO><NodeName>Motherboard</NodeName>").size(),
      "<MOBO><NodeName>Motherboard</NodeName>" + Prop("Motherboard Model", "VT-Z370"));
  const auto item = [](const char* id, const char* summary, bool camera = false) {
    HwItem hw;
    hw.node_id = id;
    hw.summary = summary;
    hw.device = summary;
    hw.is_camera = camera ? 1 : 0;
    return hw;
  };
  HwItem slow = item("200", "Hub");
  slow.low_speed = 1;
  Record(0, kStateDiagnosedOk, "12345678", "PE013MG")
      .SetHwItems({item("100", "Controller"), slow, item("12345678", "PE013MG", true)});
  Record(1, kStateDiagnosedOk, "X1", "PH025C")
      .SetHwItems({item("100", "Controller"), slow, item("X1", "PH025C", true)});
  Record(2, kStateBootLoader, "-", "Velmora Bootloader");
  window_->RebuildConnectionTree();

  QTreeWidget* tree = Child<QTreeWidget>("1009");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* pc = tree->topLevelItem(0);
  EXPECT_EQ(pc->text(0), "VT-Z370 -  ()") << "no processor name or frequency: the separators stay";
  ASSERT_EQ(pc->childCount(), 1);
  QTreeWidgetItem* hub = pc->child(0)->child(0);
  ASSERT_EQ(hub->childCount(), 2) << "two cameras behind one hub";
  EXPECT_EQ(ImageOf(hub->icon(0)), 1) << "a slow link shows the warning";
  EXPECT_EQ(ImageOf(pc->child(0)->icon(0)), 0);
  EXPECT_EQ(hub->child(0)->data(0, Qt::UserRole).toLongLong(), 12345678);
  EXPECT_EQ(hub->child(1)->data(0, Qt::UserRole).toLongLong(), 0)
      << "a serial number that begins with a letter";
  EXPECT_EQ(window_->CameraTreeItem(0), hub->child(0));
  EXPECT_EQ(window_->CameraTreeItem(2), pc) << "an empty chain ends at the PC";

  session_->scanning = 0;
  window_->controller().MarkCamerasChanged();
  Tick();
  window_->ExpandCameraNode(0);
  EXPECT_TRUE(pc->isExpanded());
  EXPECT_TRUE(hub->isExpanded());
  EXPECT_FALSE(hub->child(0)->isExpanded());

  // The report writes the same tree.
  ASSERT_TRUE(
      DiagnosticReport(window_->controller(), session_->hw_tree()).SaveReport(program.path() + "/r.xml"));
  const std::string report = testing_support::ReadFile(program.path() + "/r.xml");
  EXPECT_NE(report.find("<hw_item device=\"Hub\" warning=\"low-speed\">"), std::string::npos) << report;
  EXPECT_NE(report.find("<camera device=\"PE013MG\" sn=\"12345678\"/>"), std::string::npos);
}

TEST_F(WindowTest, TreeWithoutAReportShowsThePcOnly) {
  testing_support::ProgramFolder program(false);
  Open();
  Record(0, kStateDiagnosedOk, "12345678", "PE013MG");
  window_->RebuildConnectionTree();
  QTreeWidget* tree = Child<QTreeWidget>("1009");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "PC");
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
}

TEST_F(WindowTest, UserIdEditor) {
  Open(CameraXml("12345678", "PE013MG", "LOC", "", "U3V")
           .replace(CameraXml("12345678", "PE013MG", "LOC").find("64"), 2, "16"));
  window_->controller().RequestScan();
  testing::internal::CaptureStdout();
  window_->controller().RunScanCycle();
  testing::internal::GetCapturedStdout();
  veCam& camera = *window_->controller().FindCameraBySerial("12345678");
  ASSERT_EQ(camera.GetParam(prop::kDevUidMaxLen), "16");

  const auto edit = [&](const std::string& text) {
    OstrelEditStringDlg editor(window_.get(), window_->controller(), camera, prop::kDeviceUserId);
    EXPECT_EQ(editor.windowTitle(), "New User ID  (max. 16 chars)");
    editor.edit()->setText(QString::fromStdString(text));
    testing::internal::CaptureStdout();
    editor.accept();
    return testing::internal::GetCapturedStdout();
  };
  {
    // The field keeps to the limit while typing; a longer text that got there anyway is refused, and the
    // editor stays open with it.
    OstrelEditStringDlg editor(window_.get(), window_->controller(), camera, prop::kDeviceUserId);
    EXPECT_EQ(editor.edit()->maxLength(), 16);
    editor.edit()->setText(QString(17, 'x'));
    EXPECT_EQ(editor.edit()->text(), QString(16, 'x'));
    editor.edit()->setMaxLength(32);
    editor.edit()->setText(QString(17, 'x'));
    editor.accept();
    EXPECT_EQ(prompts_.boxes().back(), "Error|Could not save new user ID, string is too long.");
    EXPECT_EQ(editor.result(), 0) << "still open";
    EXPECT_EQ(editor.edit()->text(), QString(17, 'x'));
    EXPECT_EQ(camera.GetParam(prop::kDeviceUserId), "-");
    EXPECT_GE(editor.minimumWidth(), editor.fontMetrics().horizontalAdvance(editor.windowTitle()))
        << "the title is not cut";
  }
  EXPECT_EQ(edit(std::string(16, 'y')), "Custom device user ID was updated to : yyyyyyyyyyyyyyyy\n");
  EXPECT_EQ(camera.GetParam(prop::kDeviceUserId), std::string(16, 'y'));
  EXPECT_EQ(edit(""), "Custom device user ID was updated to : \n");
  EXPECT_EQ(camera.GetParam(prop::kDeviceUserId), "-");

  // An id the record could not show as the camera holds it is refused before anything is written.
  for (const char* text : {"S\u00fcd-\u00fc", "tab\there"}) {
    SCOPED_TRACE(text);
    OstrelEditStringDlg editor(window_.get(), window_->controller(), camera, prop::kDeviceUserId);
    editor.edit()->setText(QString::fromUtf8(text));
    editor.accept();
    EXPECT_EQ(prompts_.boxes().back(),
              "Error|Could not save new user ID, string holds characters other than ASCII letters, digits, "
              "spaces and punctuation.");
    EXPECT_EQ(editor.result(), 0) << "still open";
    EXPECT_EQ(camera.GetParam(prop::kDeviceUserId), "-");
  }
  window_->controller().ClearAllCameras();
  testing::internal::CaptureStdout();
  window_->controller().RequestScan();
  window_->controller().RunScanCycle();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(window_->controller().FindCameraBySerial("12345678")->GetParam(prop::kDeviceUserId), "-")
      << "the emptied id is what the camera holds";
}

TEST_F(WindowTest, OpenViewerWithoutThePackage) {
  Open();
  window_->OnOpenViewer();
  ASSERT_EQ(prompts_.boxes().size(), 1u);
  EXPECT_EQ(prompts_.boxes()[0], "Error|Please download and install the Velmora Software Package");
}

// The programs the window asks the system to start, none started.
class RecordingShell : public Shell {
 public:
  bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) override {
    started.push_back(program);
    started.insert(started.end(), arguments.begin(), arguments.end());
    return answer;
  }
  bool StartProgramFile(int, const std::string& name, const std::vector<std::string>&, int) override {
    started.push_back(name);
    return answer;
  }
  std::optional<int> StartProgramAndWait(const std::string& program,
                                         const std::vector<std::string>& arguments, std::uint32_t) override {
    StartProgram(program, arguments);
    return status;
  }
  std::vector<std::string> started;
  bool answer = true;
  std::optional<int> status = 0;  // how a waited-for program ends
};

// "Open report...": the page of a saved report is written off the window thread and handed to the browser;
// a file that is no report is explained, and no browser starts.
TEST_F(WindowTest, OpenReportWritesItsPageForTheBrowser) {
  RecordingShell shell;
  shell_ = &shell;
  Open();
  fs::create_directories(window_->controller().WorkPath("temp"));
  const std::string report = folder_ / "saved.xml";
  ASSERT_TRUE(session_->SaveReport(report));
  const auto open = [&](const std::string& file) {
    window_->OpenReportPage(file);
    QElapsedTimer waited;
    waited.start();
    while (Child<QLabel>("status_line")->text().startsWith("Writing") && waited.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(2);
    }
    return Child<QLabel>("status_line")->text().toStdString();
  };
  const std::string said = open(report);
  ASSERT_EQ(shell.started.size(), 2u) << said;
  EXPECT_EQ(shell.started[0], "xdg-open");
  EXPECT_EQ(said, "The report's page is opening in your browser: " + shell.started[1]);
  EXPECT_NE(testing_support::ReadFile(shell.started[1]).find("<h1>Ostrel diagnostic report</h1>"),
            std::string::npos);
  struct stat folder {};
  ASSERT_EQ(stat(fs::path(shell.started[1]).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the page's folder is this user's alone";
  EXPECT_TRUE(prompts_.boxes().empty());
  const fs::path page_folder = fs::path(shell.started[1]).parent_path();

  shell.started.clear();
  EXPECT_EQ(open(folder_.Write("notes.xml", "<notes>")), "The report was not opened.");
  ASSERT_EQ(prompts_.boxes().size(), 1u);
  EXPECT_EQ(prompts_.boxes()[0].rfind(
                "Open report|The report " + (folder_ / "notes.xml") + " is not well-formed XML.\n", 0),
            0u)
      << prompts_.boxes()[0];
  EXPECT_TRUE(shell.started.empty());

  // No program takes web pages (xdg-open's status 3): the window says so and where the page is.
  shell.status = 3;
  const std::string unshown = open(report);
  ASSERT_EQ(shell.started.size(), 2u);
  EXPECT_EQ(unshown, "No browser could show the report's page; it is " + shell.started[1]);
  ASSERT_EQ(prompts_.boxes().size(), 2u);
  EXPECT_EQ(prompts_.boxes()[1],
            "Open report|The page of the report was written, but no browser could be "
            "started.\nxdg-open found no program to show it (status 3).\n" +
                shell.started[1]);
  fs::remove_all(page_folder);
}

TEST_F(WindowTest, ProxyFromTheSystemIsOfferedAndItsPasswordStaysInMemory) {
  setenv("http_proxy", "http://proxy.plant.local:3128", 1);
  Open();
  prompts_.proxy_answer = ProxySettings{true, "proxy.plant.local:3128", "alice", "s3cret"};
  testing::internal::CaptureStdout();
  window_->OnInitDialog();
  window_->controller().StopWorker();
  const std::string printed = testing::internal::GetCapturedStdout();
  unsetenv("http_proxy");
  EXPECT_EQ(prompts_.boxes().at(0), "Ostrel Proxy Configuration|proxy.plant.local:3128");
  EXPECT_TRUE(session_->proxy_used);
  EXPECT_EQ(window_->controller().GetProxy().user, "alice");
  EXPECT_EQ(printed.find("s3cret"), std::string::npos);

  OstrelDLG_Proxy dialog(window_.get(), "proxy:8080", "bob", "pw");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("1016")->text(), "proxy:8080");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("1017")->text(), "bob");
  EXPECT_EQ(dialog.GetPassword(), "pw");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("1018")->echoMode(), QLineEdit::Password);
}

// A proxy address with a user and a password offers both in the dialog.
TEST_F(WindowTest, ProxyCredentialsFromTheSystemAreOffered) {
  setenv("http_proxy", "http://carol:pa55@proxy.plant.local:3128/", 1);
  Open();
  prompts_.answer = PromptAnswer::kNo;  // the dialog is cancelled: what it was offered is what counts here
  session_->SetupProxy();
  unsetenv("http_proxy");
  EXPECT_EQ(session_->proxy.user, "carol");
  EXPECT_EQ(session_->proxy.password, "pa55");
  EXPECT_EQ(session_->proxy.server, "proxy.plant.local:3128");
}

TEST_F(WindowTest, DebugLogBoxRefusesWithoutAMonitor) {
  Open();
  QCheckBox* box = Child<QCheckBox>("1020");
  box->setChecked(true);
  box->click();
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(prompts_.boxes().back(),
            "Warning|Could not initialize debug logging. Please run Ostrel as Administrator.");
}

TEST_F(WindowTest, AcquisitionTestRunsOnItsOwnThreadAndRestoresThePoll) {
  StartAcquisitionTest("100000");
  EXPECT_FALSE(ButtonOf("1015")->isHidden()) << "shown by the setting";
  window_->JoinAcquisitionTest();
  QApplication::processEvents();  // the posted progress updates
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(window_->controller().FindCameraBySerial("12345678")->GetParam(prop::kTestAcqImgCounts),
            "0/1000");
  EXPECT_EQ(session_->scan_check_enabled, 1);
  EXPECT_EQ(prompts_.boxes().back(),
            "Aquisition test result|Aquisition test finished OK.\nCaptured 1000 images\n");
}

// A camera held by another application ends the program: the box says so, the window closes by itself
// and the run's exit code is 1; nothing below the window ends the process.
TEST_F(WindowTest, AHeldCameraClosesTheWindowWithExitCode1) {
  Open(CameraXml("12345678", "PE013MG", "LOC", "<open status='57'/>"));
  bool finished = false;
  QObject::connect(window_.get(), &QDialog::finished, [&] { finished = true; });
  testing::internal::CaptureStdout();
  window_->show();
  window_->OnInitDialog();
  QElapsedTimer timer;
  timer.start();
  while (!finished && timer.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  window_->controller().StopWorker();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(session_->ExitCode(), 1);
  EXPECT_EQ(processes_.exit_code, -1);
  ASSERT_FALSE(prompts_.boxes().empty());
  EXPECT_EQ(prompts_.boxes()[0].rfind("Camera already opened|", 0), 0u);
}

// A test that would run its full time ends early on its progress window's Stop, with its result; closing
// the window asks first, and then ends the test without a result box nobody would be left to read.
TEST_F(WindowTest, AcquisitionTestEndsOnStopAndOnClose) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "window closed" : "Stop pressed");
    progBar* progress = StartLongAcquisitionTest();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(progress, nullptr) << printed;
    ASSERT_TRUE(progress->button()->isVisible()) << "the test's progress window offers Stop\n" << printed;
    EXPECT_EQ(progress->button()->text(), "Stop");
    QThread::msleep(200);  // some images arrive
    if (close) {
      window_->reject();
      EXPECT_TRUE(window_->isHidden());
    } else {
      progress->button()->click();
    }
    window_->JoinAcquisitionTest();
    QApplication::processEvents();
    const std::string counts =
        window_->controller().FindCameraBySerial("12345678")->GetParam(prop::kTestAcqImgCounts);
    EXPECT_THAT(counts, testing::MatchesRegex("0/[1-9][0-9]*")) << "the images up to the stop count";
    EXPECT_EQ(session_->scan_check_enabled, 1);
    const std::vector<std::string> boxes = prompts_.boxes();
    if (close) {
      EXPECT_EQ(boxes, std::vector<std::string>{"Warning|An acquisition test is running. Stop it and close "
                                                "Ostrel?"});
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_THAT(boxes[0], testing::MatchesRegex("Aquisition test result\\|Aquisition test finished OK.\n"
                                                  "Captured [0-9]+ images\nThe test was stopped before its "
                                                  "end.\n"));
    }
  }
}

// A test that ends while the window asks whether to stop it and close holds its result box back until the
// question is answered ("No": the box follows it), so it never lands on top of the stale question.
TEST_F(WindowTest, AnAcquisitionTestEndingDuringTheCloseQuestionShowsItsResultAfterTheAnswer) {
  progBar* progress = StartLongAcquisitionTest();
  ASSERT_NE(progress, nullptr);
  std::size_t boxes_while_asking = 0;
  prompts_.while_open = [&](const std::string& text) {
    if (text != "An acquisition test is running. Stop it and close Ostrel?") {
      return;
    }
    progress->button()->click();  // the test ends while the question is open
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    boxes_while_asking = prompts_.boxes().size();
    prompts_.answer = PromptAnswer::kNo;
  };
  window_->reject();
  window_->JoinAcquisitionTest();
  QApplication::processEvents();
  prompts_.while_open = nullptr;
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(boxes_while_asking, 1u) << "no result box on top of the question";
  const std::vector<std::string> boxes = prompts_.boxes();
  ASSERT_EQ(boxes.size(), 2u) << printed;
  EXPECT_EQ(boxes[0], "Warning|An acquisition test is running. Stop it and close Ostrel?");
  EXPECT_EQ(boxes[1].rfind("Aquisition test result|", 0), 0u) << boxes[1];
}

// The demo world through the whole window: the first cycle, the unattended report and auto-close.
class DemoWindowTest : public testing::Test {
 protected:
  DemoWindowTest() { setenv(settings::kUpdateHost.name, server_.host().c_str(), 1); }

  // The window on a demo world; a registry given stands for the world's.
  void Open(Registry* registry = nullptr, const char* world = OSTREL_DEMO_DIR "/scenario.xml") {
    platform_ = std::make_unique<sim::SimPlatform>(world);
    Ports ports = platform_->ports();
    if (registry != nullptr) {
      ports.registry = registry;
    }
    ports.prompts = &prompts_;
    ports.processes = &processes_;
    ports.clock = &clock_;
    services_ = std::make_unique<ProgramServices>();
    session_ = std::make_unique<AppSession>(ports, *services_, &command_line_);
    window_ = std::make_unique<COstrelDlg>(*session_);
    services_->Attach(&session_->controller());
    window_->resize(900, 640);
  }
  ~DemoWindowTest() override {
    window_.reset();
    session_.reset();
    unsetenv(settings::kUpdateHost.name);
    unsetenv(settings::kSysfsRoot.name);
  }

  // Runs the window until its first cycle has been handled.
  void RunFirstCycle() {
    if (!window_) {
      Open();
    }
    testing::internal::CaptureStdout();
    window_->show();
    window_->OnInitDialog();
    QElapsedTimer timer;
    timer.start();
    while (!window_->unattended().first_cycle_done() && timer.elapsed() < 60000) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // One more tick shows the rows the diagnosis changed.
    window_->OnTimer(0);
    printed_ = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(window_->unattended().first_cycle_done());
  }

  // Runs the window's events until `done` holds, for at most a minute.
  void RunUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000 && !done()) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }

  // The user picks `model` whenever the model selection dialog is shown (the flow asks on the window
  // thread while it waits); the models it offered go to `offered`.
  static void AnswerModelDialog(QTimer& user, const char* model,
                                std::vector<std::string>* offered = nullptr) {
    QObject::connect(&user, &QTimer::timeout, [model, offered] {
      if (auto* dialog = dynamic_cast<CamModelDlg*>(QApplication::activeModalWidget())) {
        for (int i = 0; offered != nullptr && i < dialog->list()->count(); ++i) {
          offered->push_back(dialog->list()->itemText(i).toStdString());
        }
        dialog->list()->setCurrentText(model);
        dialog->accept();
      }
    });
    user.start(20);
  }

  // Marks the camera row of a serial number as a mouse click does.
  void SelectSerial(const char* serial) {
    QTableWidget* cameras = window_->findChild<QTableWidget*>("1008");
    for (int row = 0; row < cameras->rowCount(); ++row) {
      if (cameras->item(row, 2)->text() == serial) {
        cameras->selectRow(row);
        window_->ShowCameraProperties(row, 0);
      }
    }
  }

  // The window on the demo with an installed package older than the server's, whose server serves `file`
  // with `fault` ("slow": a second in ten pieces; "wait-1500": after 1.5 s).
  void OpenWithASlowServer(const char* fault, const char* file) {
    slow_server_ = std::make_unique<testing_support::ServerProcess>(
        OSTREL_UPDATE_SERVER,
        std::vector<std::string>{"--root", OSTREL_DEMO_DIR "/server", "--sign-key",
                                 OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem", "--fault", fault,
                                 "--fault-file", file});
    setenv(settings::kUpdateHost.name, slow_server_->host().c_str(), 1);
    older_package_.Set("Software\\Velmora\\API_SoftwarePackage", "Version", "4.20.01");
    Open(&older_package_);
  }

  std::string MarkedSerial() const {
    const int row = window_->MarkedRow();
    return row < 0 ? "" : window_->findChild<QTableWidget*>("1008")->item(row, 2)->text().toStdString();
  }

  void Screenshot(QWidget* widget, const char* name) {
    QDir().mkpath(OSTREL_SCREENSHOT_DIR);
    EXPECT_TRUE(widget->grab().save(QString(OSTREL_SCREENSHOT_DIR "/") + name)) << name;
  }

  testing_support::ServerProcess server_{OSTREL_UPDATE_SERVER,
                                         {"--root", OSTREL_DEMO_DIR "/server", "--sign-key",
                                          OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem"}};
  std::unique_ptr<testing_support::ServerProcess> slow_server_;  // when a test wants one
  MemoryRegistry older_package_;  // the package before the one the demo server offers
  testing_support::ProgramFolder folder_{true};
  testing_support::RecordingPrompts prompts_;
  testing_support::RecordingProcesses processes_;
  testing_support::FakeClock clock_;
  OSTREL_CommandLine command_line_;
  std::unique_ptr<sim::SimPlatform> platform_;
  std::unique_ptr<ProgramServices> services_;
  std::unique_ptr<AppSession> session_;
  std::unique_ptr<COstrelDlg> window_;
  std::string printed_;
};

TEST_F(DemoWindowTest, ShowsTheDemoCamerasAndSavesScreenshots) {
  RunFirstCycle();
  QTableWidget* cameras = window_->findChild<QTableWidget*>("1008");
  ASSERT_EQ(cameras->rowCount(), 5);
  std::map<std::string, std::string> status;
  for (int row = 0; row < 5; ++row) {
    status[cameras->item(row, 2)->text().toStdString()] = cameras->item(row, 0)->text().toStdString();
  }
  EXPECT_EQ(status["23456789"], "OK");
  EXPECT_EQ(status["12345678"], "Issues");
  EXPECT_EQ(status["-"], "Trouble") << "the camera in its boot loader beside the working ones";
  EXPECT_FALSE(window_->findChild<QPushButton*>("1011")->isEnabled()) << "the package is up to date";
  EXPECT_TRUE(window_->findChild<QPushButton*>("1001")->isEnabled());
  EXPECT_TRUE(window_->findChild<QPushButton*>("1002")->isEnabled());
  EXPECT_TRUE(window_->findChild<QTreeWidget*>("1009")->isEnabled());
  EXPECT_GE(window_->findChild<QTreeWidget*>("1009")->topLevelItem(0)->childCount(), 2);
  // The list drawn again (after the user id editor, say) leaves the report available: no flow runs.
  window_->controller().MarkCamerasChanged();
  window_->OnTimer(0);
  EXPECT_TRUE(window_->findChild<QPushButton*>("1002")->isEnabled());

  QTabBar* tabs = window_->findChild<QTabBar*>("1000");
  window_->findChild<QTreeWidget*>("1009")->expandAll();
  const char* names[] = {"main_window_general.png", "main_window_features.png", "main_window_updates.png"};
  for (int tab = 0; tab < 3; ++tab) {
    tabs->setCurrentIndex(tab);
    Screenshot(window_.get(), names[tab]);
  }
  Screenshot(window_->findChild<QTreeWidget*>("1009"), "connection_tree.png");
  IssuesDialog issues(window_.get(), window_->controller());
  issues.resize(810, 264);
  Screenshot(&issues, "issues_window.png");
  window_->controller().StopWorker();
}

TEST_F(DemoWindowTest, UnattendedRunSavesTheReportAndCloses) {
  command_line_.hide_ui = 1;
  command_line_.save_diag = 1;
  command_line_.autoclose = 1;
  RunFirstCycle();
  bool finished = false;
  QObject::connect(window_.get(), &QDialog::finished, [&finished] { finished = true; });
  RunUntil([&] { return finished; });
  const std::string report = testing_support::ReadFile(folder_.path() + "/ostrel_report.xml");
  EXPECT_NE(report.find("<ostrel_version>V4.19.02.00</ostrel_version>"), std::string::npos);
  EXPECT_NE(report.find("<value>RL031MC</value>"), std::string::npos);
  EXPECT_NE(report.find("<HWINFO>"), std::string::npos);
  EXPECT_TRUE(window_->isHidden());
  EXPECT_EQ(window_->result(), 0) << "closed by auto-close";
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(command_line_.exit_code, 0);
}

// Shown with -autoclose, the window waits its 5 s after the unattended work on a timer: it stays live
// (its timer keeps its pace, nothing blocks the event loop), and then closes.
TEST_F(DemoWindowTest, AutocloseWaitsWithTheWindowLive) {
  command_line_.save_diag = 1;
  command_line_.autoclose = 1;
  RunFirstCycle();
  QElapsedTimer clock;
  qint64 longest = 0;
  QTimer tick;
  tick.setInterval(20);
  QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, clock.restart()); });
  QElapsedTimer waited;
  waited.start();
  clock.start();
  tick.start();
  bool finished = false;
  QObject::connect(window_.get(), &QDialog::finished, [&finished] { finished = true; });
  RunUntil([&] { return finished; });
  tick.stop();
  window_->controller().StopWorker();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->result(), 0) << "closed by auto-close";
  EXPECT_GE(waited.elapsed(), COstrelDlg::kAutocloseDelayMs - 600) << "after its wait, not before";
  EXPECT_LT(longest, 250) << "the event loop kept running through the wait";
}

// The package update talks to the server on a thread of its own: with a server that answers for its list
// after 1.5 s, a 50 ms timer of the window keeps its pace, and the status line says how the update ended.
TEST_F(DemoWindowTest, PackageUpdateLeavesTheWindowResponsive) {
  OpenWithASlowServer("wait-1500", "software_info.xml");
  setenv(settings::kPublisherKey.name, OSTREL_DEMO_DIR "/publisher_key.pem", 1);
  RunFirstCycle();
  window_->controller().StopWorker();
  ASSERT_TRUE(window_->findChild<QPushButton*>("1011")->isEnabled()) << printed_;
  prompts_.script = {PromptAnswer::kYes, PromptAnswer::kNo};  // download it, but do not close for it
  QElapsedTimer clock;
  qint64 longest = 0;
  QTimer tick;
  tick.setInterval(50);
  QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, clock.restart()); });
  testing::internal::CaptureStdout();
  clock.start();
  tick.start();
  window_->findChild<QPushButton*>("1011")->click();
  const qint64 click = clock.elapsed();
  EXPECT_TRUE(window_->FlowRunning());
  RunUntil([&] { return !window_->FlowRunning(); });
  tick.stop();
  testing::internal::GetCapturedStdout();
  unsetenv(settings::kPublisherKey.name);
  EXPECT_LT(click, 200) << "the click returns at once";
  EXPECT_LT(longest, 200) << "no tick of the window's timer waits for the server";
  ASSERT_FALSE(prompts_.boxes().empty());
  EXPECT_EQ(prompts_.boxes().back(), "Question|Ostrel must be closed to continue with installation");
  const std::string said = window_->findChild<QLabel*>("status_line")->text().toStdString();
  EXPECT_EQ(said.rfind("The installer was downloaded to ", 0), 0u) << said;
  EXPECT_NE(said.find("velmora_linux_sp.run; it was not started."), std::string::npos) << said;
  EXPECT_TRUE(window_->findChild<QPushButton*>("1011")->isEnabled()) << "the controls are back";
}

// With an older package installed a firmware update is refused until the package is updated: the button says
// so before it is pressed.
TEST_F(DemoWindowTest, UpdateFirmwareSaysThePackageComesFirst) {
  OpenWithASlowServer("slow", "velmora_linux_sp_4.20.02.run");
  RunFirstCycle();
  SelectSerial("12345678");
  const QString tip = window_->findChild<QPushButton*>("1012")->toolTip();
  EXPECT_TRUE(tip.contains("install it first with \"Update Software Package\"")) << tip.toStdString();
}

// Closing the window during the package's download asks first, as the firmware flows do; Yes stops the
// download, and no error box is left behind for a window that is gone.
TEST_F(DemoWindowTest, ClosingDuringThePackageDownloadAsksAndLeavesNoBox) {
  OpenWithASlowServer("slow", "velmora_linux_sp_4.20.02.run");
  RunFirstCycle();
  window_->controller().StopWorker();
  prompts_.script = {PromptAnswer::kYes, PromptAnswer::kYes};  // download it; then stop it and close
  testing::internal::CaptureStdout();
  window_->findChild<QPushButton*>("1011")->click();
  progBar& progress = *window_->progress();
  RunUntil([&] {
    return !window_->FlowRunning() || (progress.isVisible() && progress.status()->text().startsWith(
                                                                   "Downloading Velmora Software Package"));
  });
  ASSERT_TRUE(window_->FlowRunning()) << "the download is under way";
  window_->reject();
  window_->WaitForFlows();
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> boxes = prompts_.boxes();
  EXPECT_NE(
      std::find(boxes.begin(), boxes.end(),
                "Warning|The software package is being downloaded. Stop the download and close Ostrel?"),
      boxes.end());
  for (const std::string& box : boxes) {
    EXPECT_EQ(box.find("Error on downloading"), std::string::npos) << box;
  }
  EXPECT_FALSE(window_->FlowRunning());
}

// Screenshots at the scale the run uses (ctest takes them at 1 and 2): the issues window with its severity
// images, the package update's progress window during its download, the close question over the
// progress window of a firmware update, which stays on top, and that window after a cancelled download.
TEST_F(DemoWindowTest, ScreenshotsOfTheIssuesWindowTheCloseQuestionAndThePackageProgress) {
  OpenWithASlowServer("slow", "velmora_linux_sp_4.20.02.run");
  RunFirstCycle();
  window_->controller().StopWorker();
  const std::string scale = "_scale" + std::to_string(qRound(qApp->devicePixelRatio())) + ".png";

  IssuesDialog issues(window_.get(), window_->controller());
  issues.resize(810, 264);
  Screenshot(&issues, ("issues_window_severity" + scale).c_str());

  // The package's download, as its progress window shows it.
  prompts_.script = {PromptAnswer::kYes, PromptAnswer::kNo};
  testing::internal::CaptureStdout();
  window_->findChild<QPushButton*>("1011")->click();
  progBar& progress = *window_->progress();
  RunUntil([&] {
    return !window_->FlowRunning() ||
           (progress.isVisible() && progress.bar()->value() > 0 &&
            progress.status()->text().startsWith("Downloading Velmora Software Package - "));
  });
  const bool downloading = progress.isVisible();
  const QString caption = progress.windowTitle();
  const QString button = progress.button()->isVisible() ? progress.button()->text() : QString();
  if (downloading) {
    Screenshot(&progress, ("package_progress" + scale).c_str());
  }
  RunUntil([&] { return !window_->FlowRunning(); });
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(downloading) << "the progress window shows the download";
  EXPECT_EQ(caption, "Velmora Software Package");
  EXPECT_EQ(button, "Cancel");

  // The close question during a firmware update: asked through the program's own boxes.
  progress.setWindowTitle("Firmware update");
  progress.ShowButton(false);
  progress.SetStatusText("Updating firmware FPGA");
  progress.SetPosition(40);
  progress.show();
  QtPrompts prompts;
  prompts.SetOwner(window_.get());
  QWidget* owner = nullptr;
  QTimer::singleShot(100, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    owner = box->parentWidget();
    Screenshot(box, ("close_question" + scale).c_str());
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(screen.save(QString(OSTREL_SCREENSHOT_DIR "/close_question_screen") + scale.c_str()));
    box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(
      prompts.MessageBox("Warning",
                         "A firmware update is running; closing now can leave the camera unusable. Close "
                         "anyway?",
                         PromptIcon::kWarning, PromptButtons::kYesNoDefaultNo),
      PromptAnswer::kNo);
  EXPECT_EQ(owner, &progress) << "the question stands over the progress window";

  // A cancelled firmware download, as its progress window ends (the flow's own texts).
  progress.setWindowTitle("Firmware update cancelled.");
  progress.SetStatusText("The download was cancelled; nothing was written to the camera.");
  progress.ShowButton(true, "Close");
  Screenshot(&progress, ("firmware_cancelled" + scale).c_str());
  progress.hide();
}

TEST_F(DemoWindowTest, PackageButtonStartsTheVerifiedDemoInstallerAndCloses) {
  setenv(settings::kPublisherKey.name, OSTREL_DEMO_DIR "/publisher_key.pem", 1);
  older_package_.Set("Software\\Velmora\\API_SoftwarePackage", "Version", "4.20.01");
  Open(&older_package_);
  RunFirstCycle();
  EXPECT_TRUE(window_->findChild<QPushButton*>("1011")->isEnabled());
  window_->controller().StopWorker();
  prompts_.script = {PromptAnswer::kYes, PromptAnswer::kYes};
  std::vector<int> finished;
  QObject::connect(window_.get(), &QDialog::finished,
                   [&finished](int result) { finished.push_back(result); });
  testing::internal::CaptureStdout();
  window_->findChild<QPushButton*>("1011")->click();
  RunUntil([&] { return !window_->FlowRunning(); });
  testing::internal::GetCapturedStdout();
  unsetenv(settings::kPublisherKey.name);
  EXPECT_EQ(prompts_.boxes().back(), "Question|Ostrel must be closed to continue with installation");
  EXPECT_EQ(finished, std::vector<int>{0}) << "closed with 0 for the installer";
  int installers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path() + "/temp")) {
    installers += std::filesystem::exists(entry.path() / "velmora_linux_sp.run") ? 1 : 0;
  }
  EXPECT_EQ(installers, 1) << "in the run's own download folder";
  EXPECT_TRUE(window_->progress()->isHidden());
}

// The demo's PE013MG runs FPGA firmware 1.16 while the update server offers 1.18: the button asks, the image
// is downloaded and programmed, the camera is reset, and the next cycle shows the new version.
// What the window offers works on the demo: every camera whose "Update Firmware" is enabled is brought to
// the offered version by it, as the camera read again after its reset says.
TEST_F(DemoWindowTest, EveryUpdateTheWindowOffersOnTheDemoEndsWithTheOfferedVersion) {
  struct Offer {
    const char* serial;
    const char* model;
    const char* before;  // the FPGA's version before and as offered
    const char* after;
    const char* status;     // the progress window's last line
    const char* next_step;  // what the user is asked to do after the update, if anything
  };
  const Offer offers[] = {
      {"12345678", "PE013MG", "01.16", "01.18", "Updated OK. Reset ok", nullptr},
      // The PCI Express camera is disconnected as asked (in the demo it goes away by itself for 3 s).
      {"45678901", "RL031MC", "2.10", "2.14", "Updated OK. Reconnecting camera.",
       "Firmware Update|Please disconnect the updated camera and wait until it is cleared from the device "
       "list."},
  };
  RunFirstCycle();
  QPushButton* update = window_->findChild<QPushButton*>("1012");
  std::set<std::string> offered;
  for (const char* serial : {"12345678", "23456789", "34567890", "45678901"}) {
    SelectSerial(serial);
    if (update->isEnabled()) {
      offered.insert(serial);
    }
  }
  EXPECT_EQ(offered, (std::set<std::string>{"12345678", "45678901"}));

  for (const Offer& offer : offers) {
    SCOPED_TRACE(offer.serial);
    veCam* before = window_->controller().FindCameraBySerial(offer.serial);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->GetParam(prop::kFirmwareFpga), offer.before);
    const std::int32_t protocol_before = before->protocol;
    EXPECT_TRUE(window_->controller().issues.HasIssue(3003, offer.serial));
    SelectSerial(offer.serial);
    ASSERT_TRUE(update->isEnabled());

    prompts_.Clear();
    prompts_.script = {PromptAnswer::kYes};
    testing::internal::CaptureStdout();
    update->click();
    RunUntil([&] { return !window_->FlowRunning(); });
    const std::string status = window_->progress()->status()->text().toStdString();
    const bool download_left = std::filesystem::exists(folder_.path() + "/temp/fw_fpga1.img");
    // The camera comes back from its reset (2 s) and the next cycles read it again.
    veCam* after = nullptr;
    RunUntil([&] {
      after = window_->controller().FindCameraBySerial(offer.serial);
      return after != nullptr && after->state >= kStateDiagnosedOk && !session_->scanning &&
             after->GetParam(prop::kFirmwareFpga) == offer.after &&
             window_->findChild<QTableWidget*>("1008")->rowCount() == 5;
    });
    const std::string printed = testing::internal::GetCapturedStdout();
    // The question names what it programs, installed and offered in one form, on a line of its own.
    std::vector<std::string> boxes{std::string("Question|Do you want to update firmware in ") + offer.model +
                                   " (sn:" + offer.serial + ")?\nfirmware FPGA " + offer.before + " \u2192 " +
                                   offer.after};
    if (offer.next_step != nullptr) {
      boxes.push_back(offer.next_step);
    }
    EXPECT_EQ(prompts_.boxes(), boxes) << "no error box";
    EXPECT_EQ(status, offer.status);
    EXPECT_FALSE(download_left) << "the download is deleted";
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->GetParam(prop::kFirmwareFpga), offer.after) << printed;
    EXPECT_EQ(after->protocol, protocol_before) << "back from its reset in the mode its flash holds";
    EXPECT_FALSE(window_->controller().issues.HasIssue(3003, offer.serial));
    EXPECT_EQ(MarkedSerial(), offer.serial) << "the mark stays on the updated camera";
  }
  window_->controller().StopWorker();
}

// After an update the mark is on the camera the user updated, once it is back in the list.
TEST_F(DemoWindowTest, TheMarkStaysOnTheUpdatedCamera) {
  RunFirstCycle();
  SelectSerial("12345678");
  prompts_.script = {PromptAnswer::kYes};
  testing::internal::CaptureStdout();
  window_->findChild<QPushButton*>("1012")->click();
  RunUntil([&] { return !window_->FlowRunning(); });
  QTableWidget* cameras = window_->findChild<QTableWidget*>("1008");
  RunUntil([&] {
    window_->OnTimer(0);
    const veCam* camera = window_->controller().FindCameraBySerial("12345678");
    return camera != nullptr && camera->state >= kStateDiagnosedOk && cameras->rowCount() == 5 &&
           !session_->scanning;
  });
  window_->controller().StopWorker();
  testing::internal::GetCapturedStdout();
  ASSERT_GE(window_->MarkedRow(), 0);
  EXPECT_EQ(cameras->item(window_->MarkedRow(), 2)->text().toStdString(), "12345678");
}

// A click on the list's empty part marks no camera: the panel empties and nothing acts on a camera.
TEST_F(DemoWindowTest, NoMarkLeavesNothingActingOnACamera) {
  RunFirstCycle();
  window_->controller().StopWorker();
  SelectSerial("12345678");
  ASSERT_TRUE(window_->findChild<QPushButton*>("1012")->isEnabled());
  ASSERT_GT(window_->findChild<QTableWidget*>("1010")->rowCount(), 0);
  window_->findChild<QTableWidget*>("1008")->clearSelection();
  EXPECT_EQ(window_->MarkedRow(), -1);
  EXPECT_EQ(window_->findChild<QTableWidget*>("1010")->rowCount(), 0);
  EXPECT_FALSE(window_->findChild<QPushButton*>("1012")->isEnabled());
  EXPECT_TRUE(window_->findChild<QPushButton*>("1017")->isHidden());
}

// The Updates tab writes each component's offered version in the form of its current one.
TEST_F(DemoWindowTest, UpdatesTabShowsVersionsInOneForm) {
  RunFirstCycle();
  window_->controller().StopWorker();
  const auto rows = [&](const char* serial) {
    SelectSerial(serial);
    QTableWidget* cameras = window_->findChild<QTableWidget*>("1008");
    window_->ShowCameraProperties(cameras->currentRow(), 2);
    std::map<std::string, std::string> shown;
    QTableWidget* properties = window_->findChild<QTableWidget*>("1010");
    for (int row = 0; row < properties->rowCount(); ++row) {
      shown[properties->item(row, 0)->text().toStdString()] =
          properties->item(row, 1)->text().toStdString() + " | " +
          (properties->item(row, 2) != nullptr ? properties->item(row, 2)->text().toStdString() : "");
    }
    return shown;
  };
  std::map<std::string, std::string> pe = rows("12345678");
  EXPECT_EQ(pe["firmware FPGA"], "01.16 | 01.18");
  EXPECT_EQ(pe["manifest U3V"], "01.04.00 | 01.04.00");
  std::map<std::string, std::string> ph = rows("23456789");
  EXPECT_EQ(ph.count("manifest U3V"), 0u) << "it runs the maker's protocol: no USB3 Vision manifest is read";
}

// The demo's PA camera may autosuspend: its properties end with a "host setup" row with the warning image,
// and the issues window explains the finding with its solution and steps.
TEST_F(DemoWindowTest, HostSetupFindingShowsInThePropertiesAndTheIssuesWindow) {
  RunFirstCycle();
  window_->controller().StopWorker();
  SelectSerial("34567890");
  QTableWidget* properties = window_->findChild<QTableWidget*>("1010");
  const int last = properties->rowCount() - 1;
  ASSERT_GE(last, 0);
  EXPECT_EQ(properties->item(last, 0)->text(), "host setup");
  EXPECT_EQ(properties->item(last, 1)->text(),
            "autosuspend is on (power/control is auto) for the camera 1-4 and the hubs above it: usb1");
  EXPECT_EQ(properties->item(last, 0)->icon().cacheKey(), window_->images()[kImageWarning].cacheKey());

  // Two findings make a value longer than a cell shows: the whole of it is in the tooltip and in the copy.
  const std::string whole = std::string(150, 'a') + "; " + std::string(100, 'b') + " the end";
  window_->controller().FindCameraBySerial("34567890")->SetParamValue(prop::kHostSetup, whole);
  SelectSerial("34567890");
  const QTableWidgetItem* value = properties->item(properties->rowCount() - 1, 1);
  EXPECT_EQ(value->text().toStdString(), whole.substr(0, 99));
  EXPECT_EQ(value->toolTip().toStdString(), whole);
  properties->selectRow(properties->rowCount() - 1);
  ASSERT_EQ(properties->contextMenuPolicy(), Qt::ActionsContextMenu);
  ASSERT_EQ(properties->actions().size(), 1);
  EXPECT_EQ(properties->actions()[0]->shortcut(), QKeySequence(QKeySequence::Copy));
  properties->actions()[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "host setup\t" + whole);
  EXPECT_EQ(window_->findChild<QLabel*>("status_line")->text(), "The property was copied to the clipboard.");

  IssuesDialog issues(window_.get(), window_->controller());
  QTableWidget* list = issues.findChild<QTableWidget*>("1014");
  int slot = -1;
  for (int row = 0; row < list->rowCount(); ++row) {
    if (list->item(row, 0)->text() == "2703") {
      EXPECT_EQ(list->item(row, 2)->text(), "PA009M/34567890");
      slot = list->item(row, 0)->data(Qt::UserRole).toInt();
      // The severity's image, said in words; what was found on a line of its own below the description.
      EXPECT_EQ(list->item(row, 0)->icon().pixmap(16, 16).toImage(),
                window_->images()[kImageWarning].pixmap(16, 16).toImage());
      EXPECT_EQ(list->item(row, 0)->toolTip(), "Warning");
      EXPECT_TRUE(list->item(row, 1)->text().endsWith(
          "\nautosuspend is on (power/control is auto) for the camera 1-4 and the hubs above it: usb1"))
          << list->item(row, 1)->text().toStdString();
    }
  }
  ASSERT_GE(slot, 0) << "the issues window lists the finding";
  EXPECT_EQ(
      issues.DetailsText(slot),
      "Diagnose ID: 2703\n\nCamera: PA009M/SN:34567890\n\nIssue: USB power saving is on for this camera: "
      "autosuspend or the U1/U2 link power states can stop its data in the middle of an acquisition.\n\n"
      "Solution: " +
          std::string(FindIssueDefinition(2703)->solution) +
          "\n\nStep0:If camera is connected - please disconnect and connect it again. If camera is not "
          "connected - please connect it.\n");
}

// Every text of the main window reads whole on the demo at its smallest size, its first size and a large
// one: the buttons, the check box, the camera list's cells and each property's name. The window opens
// within the screen, and a small dialog's title is not cut.
TEST_F(DemoWindowTest, ReadableMainWindowShowsWholeTexts) {
  RunFirstCycle();
  window_->controller().StopWorker();
  const QRect room = window_->screen()->availableGeometry();
  EXPECT_LE(window_->width(), room.width());
  EXPECT_LE(window_->height(), room.height());
  EXPECT_TRUE(room.contains(window_->frameGeometry())) << "the title bar on the screen";
  EXPECT_LE(window_->minimumWidth(), room.width());
  EXPECT_LE(window_->minimumHeight(), room.height());
  constexpr int kMargins = 8;
  for (const QSize size : {window_->minimumSizeHint(), QSize(900, 640), QSize(1280, 900)}) {
    window_->resize(size);
    QApplication::processEvents();
    const std::string at = std::to_string(window_->width()) + "x" + std::to_string(window_->height());
    for (QAbstractButton* button : window_->findChildren<QAbstractButton*>()) {
      if (button->isVisible() && !button->text().isEmpty()) {
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text().remove('&')) + kMargins,
                  button->width())
            << at << " " << button->text().toStdString();
      }
    }
    QTableWidget* cameras = window_->findChild<QTableWidget*>("1008");
    int columns = 0;
    for (int column = 0; column < cameras->columnCount(); ++column) {
      columns += cameras->columnWidth(column);
    }
    EXPECT_LE(columns, cameras->viewport()->width()) << at << ": the list needs no sideways scrolling";
    for (int row = 0; row < cameras->rowCount(); ++row) {
      for (int column = 0; column < cameras->columnCount(); ++column) {
        const QTableWidgetItem* item = cameras->item(row, column);
        const int image = item->icon().isNull() ? 0 : cameras->iconSize().width() + 4;
        EXPECT_LE(cameras->fontMetrics().horizontalAdvance(item->text()) + image + kMargins,
                  cameras->columnWidth(column))
            << at << " " << item->text().toStdString();
      }
    }
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    const std::string suffix = at + "_scale" + (scale != nullptr ? scale : "1") + ".png";
    Screenshot(window_.get(), ("main_window_" + suffix).c_str());
    for (int tab = 0; tab < 3; ++tab) {
      window_->ShowCameraProperties(window_->MarkedRow(), tab);
      QTableWidget* properties = window_->findChild<QTableWidget*>("1010");
      for (int row = 0; row < properties->rowCount(); ++row) {
        const QTableWidgetItem* name = properties->item(row, 0);
        EXPECT_LE(properties->fontMetrics().horizontalAdvance(name->text()) + properties->iconSize().width() +
                      4 + kMargins,
                  properties->columnWidth(0))
            << at << " " << name->text().toStdString();
      }
    }
    IssuesDialog issues(window_.get(), window_->controller());
    issues.resize(std::min(window_->width(), 900), 300);
    issues.show();
    QApplication::processEvents();
    Screenshot(&issues, ("issues_window_" + suffix).c_str());
  }
}

// The value the property panel shows for a name, or "".
std::string PanelValue(QTableWidget* properties, const char* name) {
  for (int row = 0; row < properties->rowCount(); ++row) {
    if (properties->item(row, 0)->text() == name) {
      return properties->item(row, 1)->text().toStdString();
    }
  }
  return "";
}

// Marking a camera with the arrow keys moves the panel with it, and "Update Firmware" asks about the camera
// the panel shows.
TEST_F(DemoWindowTest, KeyboardSelectionMovesThePanelAndTheUpdate) {
  RunFirstCycle();
  window_->controller().StopWorker();
  QTableWidget* cameras = window_->findChild<QTableWidget*>("1008");
  QTableWidget* properties = window_->findChild<QTableWidget*>("1010");
  cameras->setFocus();
  cameras->setCurrentCell(0, 0);
  std::vector<std::string> families;
  for (int row = 0; row < cameras->rowCount(); ++row) {
    ASSERT_EQ(window_->MarkedRow(), row);
    const veCam* marked = window_->CameraOfRow(row);
    EXPECT_EQ(PanelValue(properties, "camera family"), marked->GetParam(prop::kCameraFamily)) << row;
    families.push_back(PanelValue(properties, "camera family"));
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(cameras, &down);
  }
  EXPECT_EQ(families.size(), 5u) << "four cameras and the one in its boot loader";

  // Up to the PE013MG, whose FPGA firmware is out of date; the question names it.
  while (PanelValue(properties, "camera family") != "PE" && window_->MarkedRow() > 0) {
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(cameras, &up);
  }
  QPushButton* update = window_->findChild<QPushButton*>("1012");
  ASSERT_TRUE(update->isEnabled());
  prompts_.script = {PromptAnswer::kNo};
  update->click();
  RunUntil([&] { return !window_->FlowRunning(); });
  EXPECT_EQ(prompts_.boxes(), std::vector<std::string>{"Question|Do you want to update firmware in PE013MG "
                                                       "(sn:12345678)?\nfirmware FPGA 01.16 \u2192 01.18"});
}

// The status line says how an update that changed nothing ended: not started (the user said No, or no
// camera is marked), or cancelled during the download; the camera keeps its firmware each time.
// The user id editor, left with OK or Cancel, leaves the report available (Alt+D too) as the list is drawn
// again: no flow runs.
TEST_F(DemoWindowTest, TheUserIdEditorKeepsSaveDiagnostics) {
  RunFirstCycle();
  window_->controller().StopWorker();
  SelectSerial("23456789");
  QTableWidget* properties = window_->findChild<QTableWidget*>("1010");
  int user_id_row = -1;
  for (int row = 0; row < properties->rowCount(); ++row) {
    user_id_row = properties->item(row, 0)->text() == prop::kDeviceUserId ? row : user_id_row;
  }
  ASSERT_GE(user_id_row, 0);
  QPushButton* save = window_->findChild<QPushButton*>("1002");
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    bool edited = false;
    QTimer::singleShot(0, [&] {
      auto* editor = dynamic_cast<OstrelEditStringDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(editor, nullptr);
      edited = true;
      editor->edit()->setText("line 7");
      ok ? editor->accept() : editor->reject();
    });
    testing::internal::CaptureStdout();
    emit properties->cellDoubleClicked(user_id_row, 1);
    window_->OnTimer(0);  // the list drawn again
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(edited);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(save->text(), "Save &diagnostics") << "Alt+D reaches it";
  }
}

TEST_F(DemoWindowTest, AnUpdateThatChangedNothingSaysHowItEnded) {
  RunFirstCycle();
  // The image comes slowly, so that Cancel lands during its download.
  testing_support::ServerProcess slow{OSTREL_UPDATE_SERVER,
                                      {"--root", OSTREL_DEMO_DIR "/server", "--sign-key",
                                       OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem", "--fault",
                                       "slow", "--fault-file", "fw_PE013MG_type_F1.bin"}};
  setenv(settings::kUpdateHost.name, slow.host().c_str(), 1);
  const struct {
    const char* name;
    std::vector<PromptAnswer> answers;
    bool marked;
    bool cancel;
    const char* said;
  } cases[] = {
      {"No", {PromptAnswer::kNo}, true, false, "The firmware update did not start."},
      {"NoCamera", {}, false, false, "The firmware update did not start."},
      {"Cancel",
       {PromptAnswer::kYes},
       true,
       true,
       "The firmware update was cancelled before anything was written to the camera."},
  };
  for (const auto& c : cases) {
    SelectSerial("12345678");
    if (!c.marked) {
      window_->findChild<QTableWidget*>("1008")->clearSelection();
    }
    prompts_.script = c.answers;
    QMetaObject::Connection cancel;
    if (c.cancel) {
      cancel =
          QObject::connect(window_->progress()->status(), &QLineEdit::textChanged, [&](const QString& text) {
            if (text.startsWith("Downloading PE Firmware FPGA") &&
                window_->progress()->button()->text() == "Cancel") {
              window_->progress()->button()->click();
            }
          });
    }
    testing::internal::CaptureStdout();
    window_->OnUpdateFirmware();
    RunUntil([&] { return !window_->FlowRunning(); });
    testing::internal::GetCapturedStdout();
    QObject::disconnect(cancel);
    EXPECT_EQ(window_->findChild<QLabel*>("status_line")->text().toStdString(), c.said) << c.name;
    EXPECT_EQ(window_->controller().FindCameraBySerial("12345678")->GetParam(prop::kFirmwareFpga), "01.16")
        << c.name;
    if (c.cancel) {
      // A cancel reads as a cancel in the progress window too, not as a failed programming.
      EXPECT_EQ(window_->progress()->windowTitle().toStdString(), "Firmware update cancelled.");
      EXPECT_EQ(window_->progress()->status()->text().toStdString(),
                "The download was cancelled; nothing was written to the camera.");
    }
  }
  // A failed update says why on the status line itself: the progress window may be closed by then.
  testing_support::ServerProcess lost{OSTREL_UPDATE_SERVER,
                                      {"--root", OSTREL_DEMO_DIR "/server", "--sign-key",
                                       OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem", "--fault",
                                       "404", "--fault-file", "fw_PE013MG_type_F1.bin"}};
  setenv(settings::kUpdateHost.name, lost.host().c_str(), 1);
  SelectSerial("12345678");
  prompts_.script = {PromptAnswer::kYes};
  testing::internal::CaptureStdout();
  window_->OnUpdateFirmware();
  RunUntil([&] { return !window_->FlowRunning(); });
  testing::internal::GetCapturedStdout();
  window_->progress()->button()->click();  // Close
  const std::string said = window_->findChild<QLabel*>("status_line")->text().toStdString();
  EXPECT_EQ(said.rfind("The firmware update did not finish: Firmware update error Firmware ", 0), 0u) << said;
  EXPECT_NE(said.find("the server answered HTTP 404"), std::string::npos) << said;
  EXPECT_EQ(window_->progress()->windowTitle().toStdString(), "Firmware programming failed.");
}

// The About box names the program's one version, the one of the title and the report.
TEST(AboutDlgTest, NamesTheProgramsVersion) {
  AboutDlg about(nullptr);
  EXPECT_EQ(about.findChild<QLabel*>("version")->text().toStdString(), "Ostrel Version V4.19.02.00");
}

// Every box of the program stands above its other windows: over the progress window (which stays on top)
// while it shows, else over the main window.
TEST(QtPromptsTest, BoxesStandAboveEveryWindowOfTheProgram) {
  QWidget main;
  main.show();
  progBar progress(&main);
  QtPrompts prompts;
  prompts.SetOwner(&main);
  for (const bool progress_shows : {true, false}) {
    progress.setVisible(progress_shows);
    QWidget* owner = nullptr;
    bool on_top = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      owner = box->parentWidget();
      on_top = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(
        prompts.MessageBox("Warning", "Close anyway?", PromptIcon::kWarning, PromptButtons::kYesNoDefaultNo),
        PromptAnswer::kNo);
    EXPECT_EQ(owner, progress_shows ? static_cast<QWidget*>(&progress) : &main) << progress_shows;
    EXPECT_EQ(on_top, progress_shows);
  }
}

// While an update runs, nothing starts a second flow: the buttons are off (and refuse when called), during
// the download and during the flash erase. Closing the window while the camera is written asks first;
// answered No, the update goes on and ends well.
TEST_F(DemoWindowTest, OneFlowAtATimeAndNoCloseMidWrite) {
  RunFirstCycle();
  SelectSerial("12345678");
  QPushButton* update = window_->findChild<QPushButton*>("1012");
  ASSERT_TRUE(update->isEnabled());
  std::vector<std::string> seen;  // status texts at which a second flow was tried
  QObject::connect(window_->progress()->status(), &QLineEdit::textChanged, [&](const QString& text) {
    const bool downloading = text.startsWith("Downloading PE Firmware FPGA");
    const bool erasing = text.startsWith("Erasing");
    if (!downloading && !erasing) {
      return;
    }
    seen.push_back(text.toStdString());
    EXPECT_TRUE(window_->FlowRunning());
    for (const char* id : {"1012", "1011", "1017", "1002", "1001"}) {
      EXPECT_FALSE(window_->findChild<QPushButton*>(id)->isEnabled()) << id << " at " << seen.back();
    }
    update->click();
    window_->OnUpdateFirmware();
    window_->OnSwitchProtocol();
    EXPECT_FALSE(window_->OnUpdateSoftwarePackage());
    window_->OnEditUserId(1);
    if (erasing) {
      window_->reject();  // Escape or the close box, mid-write
    }
  });
  prompts_.script = {PromptAnswer::kYes, PromptAnswer::kNo};
  testing::internal::CaptureStdout();
  update->click();
  RunUntil([&] { return !window_->FlowRunning(); });
  window_->controller().StopWorker();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(prompts_.boxes(), (std::vector<std::string>{
                                  "Question|Do you want to update firmware in PE013MG "
                                  "(sn:12345678)?\nfirmware FPGA 01.16 \u2192 01.18",
                                  "Warning|A firmware update is running; closing now can leave the camera "
                                  "unusable. Close anyway?"}));
  EXPECT_TRUE(window_->isVisible()) << "answered No: the window stays";
  EXPECT_EQ(window_->progress()->status()->text().toStdString(), "Updated OK. Reset ok");
  EXPECT_TRUE(window_->findChild<QPushButton*>("1001")->isEnabled()) << "the controls are back";
  EXPECT_EQ(platform_->world().Fx3("12345678")->resets(), 1) << "one update, one reset";
}

// Switching the demo's PE013MG to the maker's protocol programs that camera alone: every other camera
// keeps the versions it had, the switch ends with its result, and a later update leaves the U3V flag be.
TEST_F(DemoWindowTest, ProtocolSwitchLeavesOtherCamerasAlone) {
  RunFirstCycle();
  std::map<std::string, std::string> before;
  for (const char* serial : {"23456789", "34567890"}) {
    const veCam* camera = window_->controller().FindCameraBySerial(serial);
    ASSERT_NE(camera, nullptr) << serial;
    before[serial] = camera->GetParam(prop::kFirmwareFpga) + "/" + camera->GetParam(prop::kFirmwareCpu);
  }
  EXPECT_EQ(before["23456789"].substr(0, 5), "03.07");
  SelectSerial("12345678");
  QPushButton* switch_button = window_->findChild<QPushButton*>("1017");
  ASSERT_FALSE(switch_button->isHidden());
  ASSERT_EQ(switch_button->text().remove('&'), "Switch Camera to Velmora API");

  prompts_.script = {PromptAnswer::kYes};
  testing::internal::CaptureStdout();
  switch_button->click();
  RunUntil([&] { return !window_->FlowRunning(); });
  EXPECT_EQ(window_->update_flow().protocol_switch_mode(), 0) << "back to a plain update";
  const std::string question = prompts_.boxes().front();

  // Every camera is read anew after the switch.
  RunUntil([&] {
    const veCam* switched = window_->controller().FindCameraBySerial("12345678");
    const veCam* other = window_->controller().FindCameraBySerial("23456789");
    return switched != nullptr && switched->state >= kStateDiagnosedOk && other != nullptr &&
           other->state >= kStateDiagnosedOk && window_->unattended().first_cycle_done() &&
           !session_->scanning;
  });
  // The result is what the camera, read again, says it uses.
  RunUntil([&] { return prompts_.boxes().back().rfind("Switch protocol|", 0) == 0; });
  window_->controller().StopWorker();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      question,
      "Question|Do you want to switch camera mode to Velmora PA Protocol?\nThe switch also rewrites the "
      "camera's firmware FPGA 01.16 \u2192 01.18 and its protocol setting.");
  EXPECT_EQ(prompts_.boxes().back(), "Switch protocol|The camera now uses the Velmora PA Protocol.");
  EXPECT_NE(window_->controller().FindCameraBySerial("12345678")->protocol, kProtocolU3V) << "read again";
  EXPECT_FALSE(window_->controller().FindCameraBySerial("12345678")->can_switch_to_own)
      << "not offered again";
  EXPECT_EQ(window_->findChild<QLabel*>("status_line")->text().toStdString(),
            "The camera now uses the Velmora PA Protocol.");
  for (const auto& [serial, versions] : before) {
    const veCam* camera = window_->controller().FindCameraBySerial(serial);
    ASSERT_NE(camera, nullptr) << serial;
    EXPECT_EQ(camera->GetParam(prop::kFirmwareFpga) + "/" + camera->GetParam(prop::kFirmwareCpu), versions)
        << serial;
  }
  EXPECT_FALSE(window_->controller().issues.HasIssue(3003, "23456789"));
}

// A switch can be undone, and a camera of the maker's protocol outside the PA family can switch: the PE013MG
// goes to the maker's protocol and back, the PH025C to USB3 Vision and back, each time offered by the
// button and read back from the camera, without an error on the way.
TEST_F(DemoWindowTest, ProtocolSwitchesBothWaysAndBack) {
  RunFirstCycle();
  const auto switch_camera = [&](const char* serial, const char* button_text, const char* now_uses) {
    SCOPED_TRACE(serial);
    QPushButton* button = window_->findChild<QPushButton*>("1017");
    // The list is rebuilt on the window's tick after the cycle that read the camera again.
    RunUntil([&] {
      SelectSerial(serial);
      return !button->isHidden() && button->text().remove('&').toStdString() == button_text;
    });
    ASSERT_FALSE(button->isHidden());
    ASSERT_EQ(button->text().remove('&').toStdString(), button_text);
    prompts_.script = {PromptAnswer::kYes};
    const std::size_t boxes_before = prompts_.boxes().size();
    button->click();
    RunUntil([&] {
      return !window_->FlowRunning() && prompts_.boxes().size() > boxes_before + 1 &&
             prompts_.boxes().back().rfind("Switch protocol|", 0) == 0;
    });
    std::vector<std::string> boxes = prompts_.boxes();
    boxes.erase(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(boxes_before));
    ASSERT_EQ(boxes.size(), 2u) << testing::PrintToString(boxes);
    EXPECT_EQ(boxes.front().rfind("Question|Do you want to switch camera mode to ", 0), 0u) << boxes.front();
    EXPECT_EQ(boxes.back(), std::string("Switch protocol|The camera now uses the ") + now_uses + ".");
    RunUntil([&] {
      const veCam* camera = window_->controller().FindCameraBySerial(serial);
      return camera != nullptr && camera->state >= kStateDiagnosedOk && !session_->scanning;
    });
  };
  testing::internal::CaptureStdout();
  switch_camera("12345678", "Switch Camera to Velmora API", "Velmora PA Protocol");
  EXPECT_EQ(window_->controller().FindCameraBySerial("12345678")->protocol, kProtocolOwn);
  switch_camera("12345678", "Switch Camera to USB3 Vision", "USB3 Vision Protocol");
  EXPECT_EQ(window_->controller().FindCameraBySerial("12345678")->protocol, kProtocolU3V);
  switch_camera("23456789", "Switch Camera to USB3 Vision", "USB3 Vision Protocol");
  switch_camera("23456789", "Switch Camera to Velmora API", "Velmora PA Protocol");
  window_->controller().StopWorker();
  testing::internal::GetCapturedStdout();
  const veCam* ph = window_->controller().FindCameraBySerial("23456789");
  EXPECT_EQ(ph->GetParam(prop::kProtocol), "Velmora PA Protocol");
  EXPECT_EQ(ph->GetParam(prop::kFirmwareFpga), "03.07");
  EXPECT_FALSE(window_->controller().issues.HasIssue(3003, "23456789"));
  // The way back to USB3 Vision wrote the server's manifest (01.04.00) into the PE013MG's flash.
  const std::shared_ptr<sim::VirtualFx3> pe = platform_->world().Fx3("12345678");
  const MutexLock lock(pe->mutex());
  EXPECT_EQ(pe->memories().flash.Read(0x560008, 4), (std::vector<std::uint8_t>{0x00, 0x00, 0x04, 0x01}));
}

// The repair bench with a server whose product list names no USB3 model (as a replayed world's may): the
// boot-loader row's update says why no model can be chosen, instead of an empty list with a disabled OK,
// and programs nothing.
TEST_F(DemoWindowTest, AnEmergencyUpdateWithNoUsb3ModelListedSaysWhy) {
  testing_support::TempFolder root;
  std::filesystem::copy(OSTREL_DEMO_DIR "/server", root.path(), std::filesystem::copy_options::recursive);
  std::string products = testing_support::ReadFile(root / "products_info.xml");
  for (std::size_t at; (at = products.find("<value>USB3</value>")) != std::string::npos;) {
    products.replace(at, 19, "<value>PCIe</value>");
  }
  root.Write("products_info.xml", products);
  slow_server_ = std::make_unique<testing_support::ServerProcess>(
      OSTREL_UPDATE_SERVER,
      std::vector<std::string>{"--root", root.path(), "--sign-key",
                               OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem"});
  setenv(settings::kUpdateHost.name, slow_server_->host().c_str(), 1);
  Open(nullptr, OSTREL_DEMO_DIR "/emergency.xml");
  RunFirstCycle();
  ASSERT_EQ(window_->controller().GetCameraByID(0).state, kStateBootLoader);
  std::vector<std::string> offered;
  QTimer user;
  AnswerModelDialog(user, "PE013MG", &offered);
  testing::internal::CaptureStdout();
  window_->findChild<QPushButton*>("1012")->click();
  RunUntil([&] { return !window_->FlowRunning(); });
  user.stop();
  window_->controller().StopWorker();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(offered.empty()) << "no dialog";
  EXPECT_EQ(
      prompts_.boxes(),
      std::vector<std::string>{
          "Firmware Update|The update server's product list names no USB3 camera model, so the model of "
          "the camera in its boot loader cannot be chosen. Nothing was programmed."});
  EXPECT_TRUE(platform_->world().Fx3("52341679")->in_boot_loader());
}

// The repair bench: a camera in its boot loader. Phase 1 asks for the model (PE013MG chosen in the dialog)
// and starts the downloaded controller firmware in RAM; the camera shows up, and phase 2, after that cycle,
// writes the firmware to the flash without questions and resets the camera, which then boots from its flash.
TEST_F(DemoWindowTest, EmergencyUpdateBringsABootLoaderCameraBack) {
  Open(nullptr, OSTREL_DEMO_DIR "/emergency.xml");
  RunFirstCycle();
  EXPECT_TRUE(window_->controller().issues.HasIssue(3007, ""));
  ASSERT_EQ(window_->controller().GetCameraByID(0).state, kStateBootLoader);
  std::shared_ptr<sim::VirtualFx3> fx3 = platform_->world().Fx3("52341679");
  ASSERT_TRUE(fx3->in_boot_loader());
  QPushButton* update = window_->findChild<QPushButton*>("1012");
  ASSERT_TRUE(update->isEnabled());

  // The flow asks for the model on the window thread while it waits; the user picks it in the dialog.
  std::vector<std::string> offered;
  QTimer user;
  AnswerModelDialog(user, "PE013MG", &offered);
  prompts_.script = {PromptAnswer::kYes};
  testing::internal::CaptureStdout();
  update->click();
  RunUntil([&] { return !window_->FlowRunning(); });
  user.stop();
  EXPECT_EQ(offered, (std::vector<std::string>{"PA009M", "PE013MG", "PH025C"}));
  EXPECT_EQ(prompts_.boxes(),
            std::vector<std::string>{
                "Question - Emergency Firmware Update|Do you want to update firmware in USB3 camera"});
  EXPECT_EQ(window_->progress()->status()->text().toStdString(),
            "Emergency update phase1 OK. Wait for phase2.");
  EXPECT_FALSE(fx3->in_boot_loader()) << "the controller firmware runs in RAM";
  EXPECT_TRUE(session_->emergency_pending);

  // The next cycles find the camera, run phase 2 and, after the reset, read the camera from its flash.
  veCam* repaired = nullptr;
  RunUntil([&] {
    repaired = window_->controller().FindCameraBySerial("52341679");
    return fx3->resets() > 0 && repaired != nullptr && repaired->state >= kStateDiagnosedOk;
  });
  window_->controller().StopWorker();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(repaired, nullptr);
  EXPECT_EQ(fx3->resets(), 1);
  EXPECT_FALSE(fx3->in_boot_loader()) << "boots from the flash";
  EXPECT_EQ(fx3->fw_version(), 0x0219) << "the server's C1 image: 2.25 as a PE counts";
  EXPECT_EQ(fx3->started_at(), 0x40000000u) << "phase 1 only started it";
  EXPECT_EQ(repaired->GetParam(prop::kModelName), "PE013MG");
  EXPECT_FALSE(window_->controller().issues.HasIssue(3007, ""));
  EXPECT_EQ(prompts_.boxes().size(), 1u) << "phase 2 asks nothing";
  EXPECT_EQ(command_line_.exit_code, 0);
}

// The demo's camera in its boot loader beside four working ones: its row offers the repair, the repair
// reaches that device alone (no other camera is written or reset), and it comes back as a PE013MG.
TEST_F(DemoWindowTest, BrokenCameraBesideWorkingOnesIsRepairedAlone) {
  RunFirstCycle();
  std::map<std::string, std::uint16_t> versions;
  for (const char* serial : {"12345678", "23456789", "34567890"}) {
    versions[serial] = platform_->world().Fx3(serial)->fw_version();
  }
  const std::shared_ptr<sim::VirtualFx3> broken = platform_->world().Fx3("56742078");
  ASSERT_TRUE(broken->in_boot_loader());
  SelectSerial("12345678");
  QPushButton* update = window_->findChild<QPushButton*>("1012");
  SelectSerial("-");
  ASSERT_TRUE(update->isEnabled()) << "the broken camera's row offers its repair";

  QTimer user;
  AnswerModelDialog(user, "PE013MG");
  prompts_.script = {PromptAnswer::kYes};
  testing::internal::CaptureStdout();
  update->click();
  veCam* repaired = nullptr;
  RunUntil([&] {
    repaired = window_->controller().FindCameraBySerial("56742078");
    return broken->resets() > 0 && repaired != nullptr && repaired->state >= kStateDiagnosedOk &&
           !window_->FlowRunning() && !session_->emergency_pending;
  });
  user.stop();
  window_->controller().StopWorker();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(repaired, nullptr);
  EXPECT_FALSE(broken->in_boot_loader()) << "boots from its flash";
  EXPECT_EQ(repaired->GetParam(prop::kFirmwareCpu), "02.25");
  EXPECT_FALSE(window_->controller().issues.HasIssue(3007, ""));
  for (const auto& [serial, version] : versions) {
    const std::shared_ptr<sim::VirtualFx3> other = platform_->world().Fx3(serial);
    EXPECT_EQ(other->resets(), 0) << serial;
    EXPECT_EQ(other->fw_version(), version) << serial;
  }
  EXPECT_EQ(command_line_.exit_code, 0);
}

TEST(ProgBarTest, CancelAsksTheDownloadToEndAndStopHides) {
  progBar window(nullptr);
  ProgBarView view(window);
  view.Show(false);
  view.ShowButton(true, "Cancel");
  window.button()->click();
  EXPECT_TRUE(view.CancelFlag()->load());
  EXPECT_TRUE(window.isVisible()) << "the window stays until the download has ended";
  EXPECT_FALSE(window.button()->isEnabled());
  view.ShowButton(true, "Stop");
  EXPECT_FALSE(view.CancelFlag()->load()) << "a new button starts unpressed";
  window.button()->click();
  EXPECT_FALSE(view.CancelFlag()->load());
  EXPECT_FALSE(window.isVisible());
}

TEST(CamModelDlgTest, ListsTheUsb3ModelsAndEscapeLeavesNothing) {
  testing_support::ProgramFolder folder(false);
  std::ofstream(folder.path() + "/temp/fw_info.xml")
      << "<velmora_products>"
         "<velmora_product><id>1</id><name>PH025C</name><features><category><id>1</id><name>I</"
         "name><features>"
         "<feature><name>GenTLType</name><value>USB3</value></feature>"
         "<feature><name>CameraCode</name><value>AB12345</value></feature></features></category></features>"
         "</velmora_product>"
         "<velmora_product><id>2</id><name>PE013MG</name><features><category><id>1</id><name>I</"
         "name><features>"
         "<feature><name>GenTLType</name><value>USB3</value></feature>"
         "<feature><name>CameraCodeSNE</name><value><val>BCDEF</val></value></feature></features></category>"
         "</features></velmora_product></velmora_products>";
  testing_support::RecordingDebugOutput debug;
  CamModelDlg escaped(nullptr, &debug);
  EXPECT_EQ(escaped.windowTitle(), "Select camera model");
  EXPECT_FALSE(escaped.windowFlags() & Qt::WindowCloseButtonHint) << "no close box";
  ASSERT_EQ(escaped.list()->count(), 2);
  EXPECT_EQ(escaped.list()->itemText(0), "PE013MG");
  escaped.reject();  // Escape
  EXPECT_EQ(escaped.selected_model(), "");
  EXPECT_EQ(escaped.model_code(), "");

  // Enter at once takes no model: nobody chose one, and its firmware would run on the camera.
  CamModelDlg chosen(nullptr, &debug);
  QPushButton* ok = chosen.findChild<QPushButton*>("1");
  chosen.show();
  EXPECT_EQ(chosen.list()->currentIndex(), -1) << "none preselected";
  EXPECT_FALSE(ok->isEnabled());
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&chosen, &enter);
  ok->click();
  chosen.accept();
  EXPECT_TRUE(chosen.isVisible()) << "still open";
  EXPECT_EQ(chosen.selected_model(), "");

  chosen.list()->setCurrentIndex(0);  // the user marks the alphabetically first
  EXPECT_TRUE(ok->isEnabled());
  QApplication::sendEvent(&chosen, &enter);
  EXPECT_EQ(chosen.result(), QDialog::Accepted);
  EXPECT_EQ(chosen.selected_model(), "PE013MG");
  EXPECT_EQ(chosen.model_code(), "BCDEF9999000");
}

}  // namespace
}  // namespace ostrel
