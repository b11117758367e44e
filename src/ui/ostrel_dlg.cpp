#include "ui/ostrel_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <thread>

#include "diagnostics/acquisition_test.h"
#include "diagnostics/hardware_scan.h"
#include "inventory/issue_ids.h"
#include "inventory/property_names.h"
#include "platform/settings.h"
#include "server/package_update.h"
#include "ui/issues_dialog.h"
#include "ui/small_dialogs.h"
#include "ui/status_images.h"
#include "ui/update_flow.h"
#include "update/button_policy.h"
#include "util/program_version.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

constexpr int kStatusColumnCount = 4;
constexpr const char* kExamplesKey = "Software\\Velmora\\DovUvorede\\Examples";

QPushButton* Button(QWidget* parent, const char* text, int id) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::number(id));
  return button;
}

QTableWidget* ReportList(QWidget* parent, int id) {
  auto* list = new QTableWidget(parent);
  list->setObjectName(QString::number(id));
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setShowGrid(true);
  list->verticalHeader()->hide();
  list->horizontalHeader()->setStretchLastSection(false);
  return list;
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The parameter status as the image of a property row: none for a status nothing is known of.
int ImageOfStatus(int status) {
  switch (status) {
    case kParamVerified:
      return kImageCheck;
    case kParamWarning:
      return kImageWarning;
    case kParamError:
      return kImageCross;
    default:
      return -1;
  }
}

}  // namespace

COstrelDlg::COstrelDlg(const Ports& ports, CycleServices& services, OSTREL_CommandLine* cmdline,
                       QWidget* parent)
    : QDialog(parent),
      ports_(ports),
      cmdline_(cmdline),
      controller_(std::make_unique<veCam_Controller>(ports, services)),
      images_(StatusImages()) {
  setWindowTitle("Velmora Control panel");
  setWindowIcon(ProgramIcon());
  BuildLayout();
  update_flow_ = std::make_unique<WindowUpdateFlow>(*this, services);
  timer0_.setSingleShot(true);
  connect(&timer0_, &QTimer::timeout, this, [this] { OnTimer(0); });
  connect(&timer1_, &QTimer::timeout, this, [this] { OnTimer(1); });
}

std::string COstrelDlg::Title() {
  return std::string("Ostrel - Velmora Control Panel ") + kProgramVersion;
}

COstrelDlg::~COstrelDlg() {
  timer0_.stop();
  timer1_.stop();
  WaitForFlows();
  debug_log_.reset();
  controller_->StopWorker([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); });
}

void COstrelDlg::BuildLayout() {
  resize(771, 566);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  layout->addLayout(top, 3);

  auto* cameras = new QGroupBox("Velmora camera list", this);
  auto* camera_layout = new QVBoxLayout(cameras);
  camera_list_ = ReportList(cameras, 1008);
  camera_list_->setColumnCount(kStatusColumnCount);
  camera_list_->setHorizontalHeaderLabels({"Status", "Model", "S/N", "Interface"});
  camera_layout->addWidget(camera_list_);
  // One panel holds the buttons, so that a running flow can switch them all off and back to their states.
  flow_controls_ = new QWidget(cameras);
  auto* buttons = new QGridLayout(flow_controls_);
  buttons->setContentsMargins(0, 0, 0, 0);
  open_viewer_ = Button(flow_controls_, "Open Viewer", 1007);
  test_acquisition_ = Button(flow_controls_, "Test Acquisition", 1015);
  switch_protocol_ = Button(flow_controls_, "Switch USB3 Vision / Velmora PA", 1017);
  update_software_ = Button(flow_controls_, "Update Software Package", 1011);
  update_firmware_ = Button(flow_controls_, "Update Firmware", 1012);
  troubleshoot_ = Button(flow_controls_, "Troubleshoot My System", 1001);
  save_diagnostics_ = Button(flow_controls_, "Save diagnostics", 1002);
  debug_log_box_ = new QCheckBox("Log debug output from all processes", flow_controls_);
  debug_log_box_->setObjectName("1020");
  buttons->addWidget(troubleshoot_, 0, 0);
  buttons->addWidget(save_diagnostics_, 0, 1);
  buttons->addWidget(update_firmware_, 1, 0);
  buttons->addWidget(update_software_, 1, 1);
  buttons->addWidget(switch_protocol_, 2, 0, 1, 2);
  buttons->addWidget(open_viewer_, 3, 0);
  buttons->addWidget(test_acquisition_, 3, 1);
  buttons->addWidget(debug_log_box_, 4, 0, 1, 2);
  camera_layout->addWidget(flow_controls_);
  open_viewer_->hide();
  top->addWidget(cameras, 1);

  auto* right = new QVBoxLayout;
  tabs_ = new QTabBar(this);
  tabs_->setObjectName("1000");
  tabs_->addTab("General");
  tabs_->addTab("Features");
  tabs_->addTab("Updates");
  properties_ = ReportList(this, 1010);
  properties_->setIconSize(QSize(12, 12));
  camera_list_->setIconSize(QSize(12, 12));
  right->addWidget(tabs_);
  right->addWidget(properties_);
  top->addLayout(right, 1);

  auto* details = new QGroupBox("Connection details", this);
  auto* details_layout = new QVBoxLayout(details);
  tree_ = new QTreeWidget(details);
  tree_->setObjectName("1009");
  tree_->setHeaderHidden(true);
  tree_->setIconSize(QSize(16, 16));
  details_layout->addWidget(tree_);
  layout->addWidget(details, 2);

  connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) {
    const int row = MarkedRow();
    if (row < 0) {
      properties_->setRowCount(0);
    } else {
      ShowCameraProperties(row, tab);
    }
  });
  connect(camera_list_, &QTableWidget::cellClicked, this, [this](int row, int) {
    ShowCameraProperties(row, tabs_->currentIndex());
    ExpandCameraNode(row);
  });
  // A row marked by the keyboard (or any other way) does what a click does: the panel, the buttons and the
  // tree always follow the marked camera, which is the one the buttons act on.
  connect(camera_list_, &QTableWidget::itemSelectionChanged, this, [this] {
    const int row = MarkedRow();
    if (row >= 0) {
      ShowCameraProperties(row, tabs_->currentIndex());
      ExpandCameraNode(row);
    }
  });
  connect(camera_list_, &QTableWidget::cellDoubleClicked, this, [this](int, int) { OnCopySerialNumber(); });
  connect(properties_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OnEditUserId(row); });
  connect(troubleshoot_, &QPushButton::clicked, this, &COstrelDlg::OnShowIssues);
  connect(save_diagnostics_, &QPushButton::clicked, this, &COstrelDlg::OnSaveDiagnostics);
  connect(open_viewer_, &QPushButton::clicked, this, &COstrelDlg::OnOpenViewer);
  connect(update_firmware_, &QPushButton::clicked, this, &COstrelDlg::OnUpdateFirmware);
  connect(switch_protocol_, &QPushButton::clicked, this, &COstrelDlg::OnSwitchProtocol);
  connect(debug_log_box_, &QCheckBox::clicked, this, &COstrelDlg::OnDebugLogCheckBox);
  connect(test_acquisition_, &QPushButton::clicked, this, &COstrelDlg::OnTestAcquisition);
  connect(update_software_, &QPushButton::clicked, this, [this] {
    OnUpdateSoftwarePackage();
    RequestScan();
  });
  troubleshoot_->setEnabled(false);
  save_diagnostics_->setEnabled(false);
}

void COstrelDlg::SetCameraListColumns(int client_width) {
  const int w = client_width / 5;
  camera_list_->setColumnWidth(0, w);
  camera_list_->setColumnWidth(1, static_cast<int>(w * 1.8));
  camera_list_->setColumnWidth(2, static_cast<int>(w * 1.3));
  camera_list_->setColumnWidth(3, w - 3);
}

void COstrelDlg::DisableControls() {
  tabs_->setEnabled(false);
  properties_->setEnabled(false);
  tree_->setEnabled(false);
  update_software_->setEnabled(false);
  update_firmware_->setEnabled(false);
  switch_protocol_->hide();
  test_acquisition_->setVisible(GetSetting(settings::kShowAcquisitionTest) == "1");
}

void COstrelDlg::OnInitDialog() {
  SetCameraListColumns(camera_list_->viewport()->width());
  SetPropertyColumns(true);
  DisableControls();
  SetupProxy();
  timer0_.start(500);
  scanning = 1;
  if (cmdline_ != nullptr && cmdline_->emergency_fw_update) {
    controller_->emergency_fw_update = 1;
  }
  if (ExitIfSiblingRunning()) {
    return;
  }
  controller_->cmdline = cmdline_;
  controller_->StartWorker();
  setWindowTitle(Q(Title()));
  if (cmdline_ != nullptr && cmdline_->hwifno_install_drv) {
    hide();
    bool installed = false;
    try {
      installed = InstallDriver(*ports_.hardware_info, ports_.debug);
    } catch (const Error& error) {
      Log("%s", error.what());
    }
    done(installed ? 0 : 1);
    return;
  }
  debug_log_box_->setChecked(true);
  debug_log_ = std::make_unique<DebugLogMonitor>(ports_.processes);
  if (debug_log_->Start() != 0) {
    Log("COstrelDlg::OnInitDialog ERROR: Failed to initialize debug message monitor.");
  } else {
    debug_log_->all_processes = 1;
  }
  debug_log_box_->setEnabled(true);
  progress_ = new progBar(this);
  timer1_.start(200);
}

void COstrelDlg::SetupProxy() {
  proxy_detected = false;
  proxy_used = false;
  if (ports_.proxy == nullptr) {
    return;
  }
  const ProxySettings system = ports_.proxy->CurrentUserProxy();
  if (!system.enabled) {
    return;
  }
  proxy_detected = true;
  proxy = ProxySettings{true, system.server, "", ""};
  ProxySettings chosen = proxy;
  if (ports_.prompts->ConfigureProxy(&chosen)) {
    proxy = ProxySettings{true, chosen.server, chosen.user, chosen.password};
    controller_->SetProxy(proxy.server, proxy.user, proxy.password);
    software_.SetProxy(proxy.server.c_str(), proxy.user.c_str(), proxy.password.c_str());
  }
  proxy_used = true;
}

void COstrelDlg::OnTimer(int id) {
  if (cmdline_ != nullptr && cmdline_->hide_ui) {
    hide();
  }
  if (id == 0) {
    const std::string status = controller_->GetStatus();
    setWindowTitle(Q(status.empty() ? Title() : Format("%s (%s)", Title().c_str(), status.c_str())));
    if (controller_->cameras.changed) {
      controller_->cameras.changed = 0;
      save_diagnostics_->setEnabled(false);
      camera_list_->setRowCount(0);
      for (veCam& record : controller_->cameras.records) {
        record.icon_state = kImageGlassFirst;
        if (record.state != kStateFree) {
          AddCameraRow(record);
        }
      }
      if (camera_list_->rowCount() == 0) {
        properties_->setRowCount(0);
      }
    }
    if (scanning && controller_->cycle_done) {
      scanning = 0;
      OnCycleFinished();
    }
    if (scan_check_enabled && !scanning) {
      scan_check_running = 1;
      if (controller_->IsScanNeeded()) {
        RequestScan();
      }
      scan_check_running = 0;
    }
    timer0_.start(500);
    // A flow started by the unattended work (or an emergency phase still to come) keeps the window open.
    if (autoclose_ready && cmdline_ != nullptr && cmdline_->autoclose && !FlowRunning() &&
        !emergency_pending) {
      ports_.clock->SleepMs(5000);
      timer0_.stop();
      done(0);
    }
    return;
  }
  for (int row = 0; row < camera_list_->rowCount(); ++row) {
    veCam* record = CameraOfRow(row);
    if (record == nullptr || record->state != kStateReading) {
      continue;
    }
    const int next = record->icon_state >= 3 && record->icon_state <= 5 ? record->icon_state + 1 : 3;
    record->icon_state = next;
    if (QTableWidgetItem* item = camera_list_->item(row, 0)) {
      item->setIcon(images_[next]);
    }
  }
}

int COstrelDlg::MarkedRow() const {
  const QList<QTableWidgetItem*> selected = camera_list_->selectedItems();
  return selected.isEmpty() ? -1 : selected.first()->row();
}

void COstrelDlg::AddCameraRow(veCam& record) {
  const std::int32_t state = record.state;
  const char* status = "OK";
  int image = kImageCheck;
  if (state == kStateReading) {
    status = "Reading";
    image = kImageGlassFirst;
  } else if (state == kStateDiagnosedWithIssues) {
    status = "Issues";
    image = kImageWarning;
  } else if (state == kStateBootLoader || state == kStateFlashProblem) {
    status = "Trouble";
    image = kImageCross;
  }
  const int row = camera_list_->rowCount();
  camera_list_->insertRow(row);
  auto* first = new QTableWidgetItem(images_[image], status);
  first->setData(Qt::UserRole, std::atoi(record.GetParam(prop::kOrderId).c_str()));
  camera_list_->setItem(row, 0, first);
  for (std::size_t column = 0; column < ListColumns.size(); ++column) {
    camera_list_->setItem(row, static_cast<int>(column) + 1,
                          new QTableWidgetItem(Q(record.GetParam(ListColumns[column]).substr(0, 99))));
  }
  if (MarkedRow() < 0) {
    camera_list_->selectRow(0);
    const QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(0);
    ShowCameraProperties(0, 0);
  }
}

veCam* COstrelDlg::CameraOfRow(int row) {
  if (camera_list_->rowCount() == 0 || row < 0 || row >= camera_list_->rowCount()) {
    return nullptr;
  }
  const QTableWidgetItem* item = camera_list_->item(row, 0);
  return item != nullptr ? controller_->FindCameraByOrderId(std::to_string(item->data(Qt::UserRole).toInt()))
                         : nullptr;
}

void COstrelDlg::ShowCameraProperties(int row, int tab) {
  properties_->setRowCount(0);
  veCam* camera = CameraOfRow(row);
  if (camera == nullptr) {
    return;
  }
  if (tab == 0) {
    SetPropertyColumns(true);
    FillPropertyRows(GeneralProperties.data(), GeneralProperties.size(), *camera);
  } else if (tab == 1) {
    SetPropertyColumns(true);
    FillPropertyRows(FeatureProperties.data(), FeatureProperties.size(), *camera);
  } else {
    SetPropertyColumns(false);
    FillUpdateRows(*camera);
  }
  const CameraButtons buttons = ButtonsForCamera(controller_->issues, *camera);
  update_firmware_->setEnabled(buttons.update_firmware);
  update_software_->setEnabled(buttons.update_software);
  RefreshSwitchButton();
}

void COstrelDlg::SetPropertyColumns(bool name_value) {
  const int w = properties_->viewport()->width();
  properties_->clear();
  if (name_value) {
    properties_->setColumnCount(2);
    properties_->setHorizontalHeaderLabels({"Name", "Value"});
    properties_->setColumnWidth(0, 2 * w / 6);
    properties_->setColumnWidth(1, 4 * w / 6);
  } else {
    properties_->setColumnCount(3);
    properties_->setHorizontalHeaderLabels({"Component", "Current", "Available"});
    properties_->setColumnWidth(0, 2 * w / 6);
    properties_->setColumnWidth(1, 2 * (w / 6));
    properties_->setColumnWidth(2, 2 * (w / 6));
  }
}

void COstrelDlg::FillPropertyRows(const char* const* names, std::size_t count, veCam& camera) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string value = camera.GetParam(names[i]).substr(0, 99);
    if (value.empty()) {
      continue;
    }
    const int row = properties_->rowCount();
    properties_->insertRow(row);
    auto* name = new QTableWidgetItem(names[i]);
    const int image = ImageOfStatus(controller_->issues.GetParamStatus(camera, names[i]));
    if (image >= 0) {
      name->setIcon(images_[image]);
    }
    properties_->setItem(row, 0, name);
    properties_->setItem(row, 1, new QTableWidgetItem(Q(value)));
  }
}

void COstrelDlg::FillUpdateRows(veCam& camera) {
  for (const char* component : UpdateComponents) {
    const std::string value = camera.GetParam(component).substr(0, 99);
    if (value.empty()) {
      continue;
    }
    const std::string offered =
        camera.GetParam((std::string(component) + prop::kAvailSuffix).c_str()).substr(0, 99);
    const int row = properties_->rowCount();
    properties_->insertRow(row);
    auto* name = new QTableWidgetItem(component);
    const int image = ImageOfStatus(controller_->issues.GetParamStatus(camera, component));
    if (image >= 0) {
      name->setIcon(images_[image]);
    }
    properties_->setItem(row, 0, name);
    properties_->setItem(row, 1, new QTableWidgetItem(Q(value)));
    properties_->setItem(row, 2, new QTableWidgetItem(Q(offered)));
  }
}

void COstrelDlg::RefreshSwitchButton() {
  veCam* camera = CameraOfRow(MarkedRow());
  if (camera == nullptr) {
    return;
  }
  switch_protocol_->hide();
  if (camera->can_switch_to_u3v) {
    switch_protocol_->setText("Switch Camera to USB3 Vision");
    switch_protocol_->show();
  }
  if (camera->can_switch_to_own) {
    switch_protocol_->setText("Switch Camera to Velmora API");
    switch_protocol_->show();
  }
  if (camera_list_->rowCount() > 0) {
    tabs_->setEnabled(true);
    properties_->setEnabled(true);
    tree_->setEnabled(true);
  }
}

void COstrelDlg::ExpandCameraNode(int row) {
  if (scanning) {
    return;
  }
  // The ancestors of each camera's item: collapse them all, then open the path to the selected camera.
  const auto ancestors = [](QTreeWidgetItem* tree_item) {
    std::vector<QTreeWidgetItem*> items;
    for (auto* item = tree_item != nullptr ? tree_item->parent() : nullptr; item != nullptr;
         item = item->parent()) {
      items.push_back(item);
    }
    return items;
  };
  for (QTreeWidgetItem* camera_item : camera_items_) {
    for (QTreeWidgetItem* item : ancestors(camera_item)) {
      item->setExpanded(false);
    }
  }
  if (veCam* camera = CameraOfRow(row)) {
    for (QTreeWidgetItem* item : ancestors(CameraTreeItem(SlotOf(*camera)))) {
      item->setExpanded(true);
    }
  }
}

QTreeWidgetItem* COstrelDlg::CameraTreeItem(int slot) const {
  return slot >= 0 && slot < kMaxCameras ? camera_items_[static_cast<std::size_t>(slot)] : nullptr;
}

int COstrelDlg::SlotOf(const veCam& camera) const {
  const auto& records = controller_->cameras.records;
  return records.empty() ? -1 : static_cast<int>(&camera - records.data());
}

void COstrelDlg::RequestScan() {
  scanning = 1;
  controller_->RequestScan();
}

bool COstrelDlg::WaitForPollDone() {
  for (int i = 0; i < 51; ++i) {
    if (!scan_check_running) {
      return true;
    }
    ports_.clock->SleepMs(100);
  }
  Log("Waiting for scanning is done failed\n");
  return false;
}

QTreeWidgetItem* COstrelDlg::InsertHwItem(const HwItem& item, QTreeWidgetItem* parent) {
  auto* view = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
  view->setText(0, Q(item.summary.str()));
  const bool low = item.low_version || item.low_width || item.low_speed;
  view->setIcon(0, images_[low ? kImageWarning : kImageCheck]);
  view->setData(0, Qt::UserRole, static_cast<qlonglong>(std::strtoll(item.node_id.c_str(), nullptr, 10)));
  return view;
}

void COstrelDlg::RebuildConnectionTree() {
  tree_->clear();
  camera_items_.fill(nullptr);  // the view items they named are gone
  if (!hw_tree_.Rebuild(*controller_)) {
    auto* pc = new QTreeWidgetItem(tree_);
    pc->setText(0, "PC");
    return;
  }
  // The view mirrors the data tree node for node.
  std::map<const HwItemNode*, QTreeWidgetItem*> views;
  auto* pc = new QTreeWidgetItem(tree_);
  pc->setText(0, Q(hw_tree_.root()->item.summary.str()));
  pc->setIcon(0, images_[kImageCheck]);
  views[hw_tree_.root()] = pc;
  std::vector<const HwItemNode*> pending{hw_tree_.root()};
  while (!pending.empty()) {
    const HwItemNode* node = pending.front();
    pending.erase(pending.begin());
    for (const auto& child : node->children) {
      views[child.get()] = InsertHwItem(child->item, views[node]);
      pending.push_back(child.get());
    }
  }
  for (int slot = 0; slot < kMaxCameras; ++slot) {
    if (const HwItemNode* node = hw_tree_.CameraNode(slot)) {
      camera_items_[static_cast<std::size_t>(slot)] = views[node];
    }
  }
}

void COstrelDlg::OnCycleFinished() {
  RebuildConnectionTree();
  save_diagnostics_->setEnabled(true);
  troubleshoot_->setEnabled(TroubleshootOffered(controller_->issues));
  if (SoftwareUpdateOffered(controller_->issues)) {
    update_software_->setEnabled(true);
  }
  // A failed unattended or emergency update leaves exit code 2.
  const auto failed_means_exit_2 = [this](bool updated) {
    if (!updated && cmdline_ != nullptr) {
      cmdline_->exit_code = 2;
    }
  };
  // The second emergency phase waits for a cycle that ends with no flow running.
  if (emergency_pending && !FlowRunning()) {
    emergency_pending = 0;
    update_flow_->ClearJobs();
    veCam* camera = CameraOfRow(MarkedRow());
    if (camera != nullptr) {
      update_flow_->AddJobFromStep(camera->GetProgrammingStep(FW_CPU1));
    }
    if (!controller_->issues.HasIssue(issue_id::kInvalidFirmware, "") &&
        !StartUpdateFlow(true, failed_means_exit_2)) {
      failed_means_exit_2(false);
    }
  }
  if (!first_cycle_done) {
    first_cycle_done = 1;
    if (cmdline_ != nullptr && cmdline_->save_diag) {
      const std::string path = cmdline_->diag_path_given ? std::string(cmdline_->diag_path).substr(0, 519)
                                                         : std::string("ostrel_report.xml");
      if (!actions_.save_report || !actions_.save_report(path)) {
        Log("The diagnostic report could not be written to %s\n", path.c_str());
      }
    }
    for (const std::int32_t kind :
         {FW_CPU1, FW_FPGA1, FW_FPGA2, FW_U3VMAN, FW_U3VMOD, FW_CPU2, FW_CPU3, FW_CPU4, FW_CPU5}) {
      if (FlowRunning() && cmdline_ != nullptr && cmdline_->firmwares.IsFW_Prog_Force(kind)) {
        // The running flow owns the job list: the forced pass is refused, not queued behind it.
        Log("A firmware update cannot start while another flow runs\n");
        failed_means_exit_2(false);
        break;
      }
      ForceProgramKind(kind);
    }
    if (jobs_from_command_line && !StartUpdateFlow(true, failed_means_exit_2)) {
      failed_means_exit_2(false);
    }
  }
  if (!emergency_pending) {
    autoclose_ready = 1;
  }
  RefreshSwitchButton();
}

void COstrelDlg::ForceProgramKind(std::int32_t kind) {
  veCam* camera = CameraOfRow(MarkedRow());
  if (camera == nullptr || cmdline_ == nullptr || !cmdline_->firmwares.IsFW_Prog_Force(kind)) {
    return;
  }
  if (!jobs_from_command_line) {
    update_flow_->ClearJobs();
  }
  jobs_from_command_line = 1;
  update_flow_->AddJobFromStep(camera->GetProgrammingStep(kind));
}

void COstrelDlg::ShowMessage(const std::string& title, const std::string& text, PromptIcon icon) {
  ports_.prompts->MessageBox(title, text, icon, PromptButtons::kOk);
}

void COstrelDlg::OnCopySerialNumber() {
  veCam* camera = CameraOfRow(MarkedRow());
  if (camera != nullptr) {
    QApplication::clipboard()->setText(Q(camera->GetParam(prop::kSerialNumber)));
  }
}

void COstrelDlg::OnEditUserId(int row) {
  const QTableWidgetItem* name = properties_->item(row, 0);
  veCam* camera = CameraOfRow(MarkedRow());
  if (name == nullptr || name->text() != prop::kDeviceUserId || camera == nullptr || FlowRunning()) {
    return;
  }
  OstrelEditStringDlg editor(this, *controller_, *camera, prop::kDeviceUserId);
  editor.exec();
  const std::string family = camera->GetParam(prop::kCameraFamily);
  if (family == "RK" || family == "RL" || family == "RN") {
    ShowMessage("Warning", "Note: Camera will report old User-ID until next power cycle.",
                PromptIcon::kWarning);
  }
  Log("Change was made - veCamList\n");
  controller_->cameras.changed = 1;
}

void COstrelDlg::OnOpenViewer() {
  const std::optional<std::string> path = ports_.registry->ReadString(kExamplesKey, "Path");
  if (!path) {
    Log("GetRegistryValue - path %s, value_id %s, error %d\n", kExamplesKey, "Path", 2);
    ShowMessage("Error", "Please download and install the Velmora Software Package", PromptIcon::kError);
    return;
  }
  veCam* camera = CameraOfRow(MarkedRow());
  if (camera == nullptr) {
    return;
  }
  const std::string viewer = path->substr(0, 519) + "/bin/veApiviewer";
  if (!ports_.shell->StartProgram(viewer, {"--select_cam_sn", camera->GetSerialNumber()})) {
    ShowMessage("Error",
                "veApiViewer is not installed. \nPlease download and install the Velmora Software Package",
                PromptIcon::kError);
  }
}

void COstrelDlg::OnSaveDiagnostics() {
  if (FlowRunning()) {
    return;
  }
  QFileDialog dialog(this, "Save diagnostics", "ostrel_report.xml", "XML Files (*.xml)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("xml");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return;
  }
  const std::string path = dialog.selectedFiles().first().toStdString();
  if (!actions_.save_report || !actions_.save_report(path)) {
    ShowMessage("Error", "The diagnostic report could not be written to " + path, PromptIcon::kError);
  }
}

bool COstrelDlg::ExitIfSiblingRunning() {
  if (!controller_->IsSiblingProgramRunning()) {
    return false;
  }
  ports_.processes->ExitProcess(1);
  return true;
}

void COstrelDlg::BeginFlow() {
  flow_running_ = true;
  flow_controls_->setEnabled(false);
}

void COstrelDlg::EndFlow() {
  flow_running_ = false;
  flow_controls_->setEnabled(true);
}

bool COstrelDlg::StartUpdateFlow(bool quiet, std::function<void(bool updated)> after) {
  if (FlowRunning() || progress_ == nullptr) {
    Log("A firmware update cannot start while another flow runs\n");
    return false;
  }
  BeginFlow();
  const bool started = update_flow_->Start(quiet, [this, after = std::move(after)](bool updated) {
    EndFlow();
    if (after) {
      after(updated);
    }
  });
  if (!started) {
    EndFlow();
  }
  return started;
}

void COstrelDlg::StartFirmwareUpdate(bool quiet, std::function<void(bool updated)> after) {
  if (FlowRunning()) {
    return;
  }
  update_flow_->ClearJobs();
  StartUpdateFlow(quiet, [this, after = std::move(after)](bool updated) {
    if (updated) {
      controller_->ClearAllCameras();
      RequestScan();
    }
    if (after) {
      after(updated);
    }
  });
}

void COstrelDlg::OnUpdateFirmware() {
  if (FlowRunning() || ExitIfSiblingRunning()) {
    return;
  }
  StartFirmwareUpdate(false);
}

bool COstrelDlg::OnUpdateSoftwarePackage() {
  if (FlowRunning()) {
    return false;
  }
  BeginFlow();
  ProgBarView view(*progress_);
  PackageUpdate update(*ports_.prompts, *ports_.shell, view, software_, [this](int result) { done(result); });
  update.SetTempFolder(controller_->WorkPath("temp"));  // a bus scan may have the process in tools/
  const bool updated = update.UpdateSoftwarePackage();
  EndFlow();
  return updated;
}

void COstrelDlg::OnSwitchProtocol() {
  if (FlowRunning() || ExitIfSiblingRunning()) {
    return;
  }
  protocol_switch_mode = 0;
  veCam* camera = CameraOfRow(MarkedRow());
  if (camera == nullptr) {
    ShowMessage("Error", "No camera is selected for switch mode", PromptIcon::kError);
    return;
  }
  const auto ask = [&](const char* question) {
    return ports_.prompts->MessageBox("Question", question, PromptIcon::kQuestion, PromptButtons::kYesNo) ==
           PromptAnswer::kYes;
  };
  if (camera->can_switch_to_u3v) {
    if (!ask("Do you want to switch camera mode to USB3 Vision Standard?")) {
      return;
    }
    protocol_switch_mode = 1;
  }
  if (camera->can_switch_to_own) {
    if (!ask("Do you want to switch camera mode to Velmora PA Protocol?")) {
      return;
    }
    protocol_switch_mode = 2;
  }
  if (protocol_switch_mode == 0) {
    ShowMessage("Error", "No change was requested", PromptIcon::kError);
    return;
  }
  // The switch ends as a plain update would start again: with mode 0, so that a later update leaves the
  // U3V flag alone; a switch that worked says so (one that failed shows why in the progress window).
  StartFirmwareUpdate(true, [this](bool updated) {
    const std::int32_t mode = protocol_switch_mode;
    protocol_switch_mode = 0;
    if (updated) {
      ShowMessage("Switch protocol",
                  mode == 1 ? "The camera now uses the USB3 Vision protocol."
                            : "The camera now uses the Velmora PA Protocol.",
                  PromptIcon::kInformation);
    }
  });
}

void COstrelDlg::reject() {
  if (update_flow_->Running() &&
      ports_.prompts->MessageBox(
          "Warning", "A firmware update is running; closing now can leave the camera unusable. Close anyway?",
          PromptIcon::kWarning, PromptButtons::kYesNoDefaultNo) != PromptAnswer::kYes) {
    return;
  }
  QDialog::reject();
}

void COstrelDlg::WaitForFlows() {
  update_flow_->WaitUntilEnded();
  // The test's last message box needs the window thread: answer it by running the events meanwhile.
  while (acquisition_running_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  JoinAcquisitionTest();
}

void COstrelDlg::OnDebugLogCheckBox() {
  if (!debug_log_ || !debug_log_->IsStarted()) {
    ShowMessage("Warning", "Could not initialize debug logging. Please run Ostrel as Administrator.",
                PromptIcon::kWarning);
    debug_log_box_->setChecked(false);
    return;
  }
  const bool all = debug_log_box_->isChecked();
  debug_log_->all_processes = all ? 1 : 0;
  controller_->sibling_check_enabled = all ? 0 : 1;
}

void COstrelDlg::OnShowIssues() {
  IssuesDialog issues(this, *controller_);
  issues.exec();
}

void COstrelDlg::contextMenuEvent(QContextMenuEvent* event) {
  // Linux has no system menu: the about entry sits in the window's context menu.
  QMenu menu(this);
  QAction* about = menu.addAction("&About Ostrel...");
  if (menu.exec(event->globalPos()) == about) {
    AboutDlg(this).exec();
  }
}

}  // namespace ostrel

namespace ostrel {

namespace {

// The test thread's progress updates, posted to the progress window on the window's thread.
class PostedProgress : public AcquisitionProgress {
 public:
  explicit PostedProgress(progBar* window) : view_(*window) {}

  void Show() override {
    view_.Post([](progBar& window) { window.show(); });
  }
  void SetCaption(const std::string& caption) override { view_.SetCaption(caption); }
  void Update(int position, const std::string& status) override {
    view_.SetPosition(position);
    view_.SetStatusText(status);
  }
  void Hide() override { view_.Hide(); }

 private:
  PostedProgBarView view_;
};

}  // namespace

void COstrelDlg::OnTestAcquisition() {
  if (ExitIfSiblingRunning()) {
    return;
  }
  veCam* camera = CameraOfRow(MarkedRow());
  if (camera == nullptr || FlowRunning()) {
    return;  // one flow at a time
  }
  JoinAcquisitionTest();
  if (test_progress_ == nullptr) {
    test_progress_ = new progBar(this);
  }
  BeginFlow();
  acquisition_running_ = true;
  acquisition_thread_ = std::thread([this, camera] {
    RunAcquisitionTest(camera);
    acquisition_running_ = false;
    QMetaObject::invokeMethod(
        this,
        [this] {
          JoinAcquisitionTest();
          EndFlow();
        },
        Qt::QueuedConnection);
  });
}

void COstrelDlg::RunAcquisitionTest(veCam* camera) {
  if (camera == nullptr) {
    return;
  }
  scan_check_enabled = 0;
  if (!WaitForPollDone()) {
    return;  // the poll did not end: no test, and the poll stays off
  }
  PostedProgress progress(test_progress_ != nullptr ? test_progress_ : progress_);
  AcquisitionTestRun(ports_, controller_->issues, progress).Run(*camera);
  scan_check_enabled = 1;
}

void COstrelDlg::JoinAcquisitionTest() {
  if (acquisition_thread_.joinable()) {
    acquisition_thread_.join();
  }
}

}  // namespace ostrel
