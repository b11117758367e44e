#include "ui/main_window_layout.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/status_line.h"

namespace ostrel {

namespace {

constexpr int kStatusColumnCount = 4;

// The texts carry their keys (Alt and the underlined letter); the text shown is the same without the '&'.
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
  // The last column takes what the others leave, so the list fills its width as the window grows.
  list->horizontalHeader()->setStretchLastSection(true);
  list->setWordWrap(false);
  // Tab leaves the list for the next control; the arrow keys move through its rows.
  list->setTabKeyNavigation(false);
  return list;
}

}  // namespace

MainWindowWidgets BuildMainWindow(QWidget* window) {
  MainWindowWidgets widgets;
  window->resize(771, 566);
  auto* layout = new QVBoxLayout(window);
  auto* top = new QHBoxLayout;
  layout->addLayout(top, 3);

  auto* cameras = new QGroupBox("Velmora camera list", window);
  auto* camera_layout = new QVBoxLayout(cameras);
  widgets.camera_list = ReportList(cameras, 1008);
  widgets.camera_list->setColumnCount(kStatusColumnCount);
  widgets.camera_list->setHorizontalHeaderLabels({"Status", "Model", "S/N", "Interface"});
  camera_layout->addWidget(widgets.camera_list);
  // One panel holds the buttons, so that a running flow can switch them all off and back to their states.
  widgets.flow_controls = new QWidget(cameras);
  auto* buttons = new QGridLayout(widgets.flow_controls);
  buttons->setContentsMargins(0, 0, 0, 0);
  widgets.open_viewer = Button(widgets.flow_controls, "Open &Viewer", 1007);
  widgets.test_acquisition = Button(widgets.flow_controls, "Test &Acquisition", 1015);
  widgets.switch_protocol = Button(widgets.flow_controls, "S&witch USB3 Vision / Velmora PA", 1017);
  widgets.update_software = Button(widgets.flow_controls, "Update &Software Package", 1011);
  widgets.update_firmware = Button(widgets.flow_controls, "Update &Firmware", 1012);
  widgets.troubleshoot = Button(widgets.flow_controls, "&Troubleshoot My System", 1001);
  widgets.save_diagnostics = Button(widgets.flow_controls, "Save &diagnostics", 1002);
  widgets.debug_log_box = new QCheckBox("&Log debug output from all processes", widgets.flow_controls);
  widgets.debug_log_box->setObjectName("1020");
  buttons->addWidget(widgets.troubleshoot, 0, 0);
  buttons->addWidget(widgets.save_diagnostics, 0, 1);
  buttons->addWidget(widgets.update_firmware, 1, 0);
  buttons->addWidget(widgets.update_software, 1, 1);
  buttons->addWidget(widgets.switch_protocol, 2, 0, 1, 2);
  buttons->addWidget(widgets.open_viewer, 3, 0);
  buttons->addWidget(widgets.test_acquisition, 3, 1);
  buttons->addWidget(widgets.debug_log_box, 4, 0, 1, 2);
  camera_layout->addWidget(widgets.flow_controls);
  widgets.open_viewer->hide();
  // The buttons keep their places when one is hidden: a button never moves under the pointer.
  for (QWidget* button :
       {static_cast<QWidget*>(widgets.switch_protocol), static_cast<QWidget*>(widgets.open_viewer),
        static_cast<QWidget*>(widgets.test_acquisition)}) {
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
  }
  // Four cameras show at the smallest size.
  widgets.camera_list->setMinimumHeight(widgets.camera_list->horizontalHeader()->sizeHint().height() +
                                        4 * widgets.camera_list->verticalHeader()->defaultSectionSize() + 4);
  top->addWidget(cameras, 1);

  auto* right = new QVBoxLayout;
  widgets.tabs = new QTabBar(window);
  widgets.tabs->setObjectName("1000");
  widgets.tabs->addTab("General");
  widgets.tabs->addTab("Features");
  widgets.tabs->addTab("Updates");
  widgets.tabs->setUsesScrollButtons(false);  // every tab's name shows whole
  widgets.properties = ReportList(window, 1010);
  widgets.properties->setIconSize(QSize(12, 12));
  widgets.camera_list->setIconSize(QSize(12, 12));
  right->addWidget(widgets.tabs);
  right->addWidget(widgets.properties);
  top->addLayout(right, 1);

  auto* details = new QGroupBox("Connection details", window);
  auto* details_layout = new QVBoxLayout(details);
  widgets.tree = new QTreeWidget(details);
  widgets.tree->setObjectName("1009");
  widgets.tree->setHeaderHidden(true);
  widgets.tree->setIconSize(QSize(16, 16));
  details_layout->addWidget(widgets.tree);
  layout->addWidget(details, 2);
  widgets.status_line = new StatusLine(window);
  widgets.status_line->setObjectName("status_line");
  widgets.status_line->setAccessibleName("Last action");
  layout->addWidget(widgets.status_line);
  widgets.troubleshoot->setEnabled(false);
  widgets.save_diagnostics->setEnabled(false);

  // What each control does, for the pointer and for screen readers.
  const std::pair<QWidget*, const char*> tips[] = {
      {widgets.troubleshoot, "Show the issues of the last scan, with what to do about each"},
      {widgets.save_diagnostics, "Save the diagnostic report (cameras, issues, hardware, debug log) as XML"},
      {widgets.update_firmware, "Update the marked camera's firmware from the update server"},
      {widgets.update_software, "Download and install the newest Velmora Software Package"},
      {widgets.switch_protocol, "Switch the marked camera between USB3 Vision and the Velmora PA protocol"},
      {widgets.open_viewer, "Open the marked camera in the viewer of the Velmora Software Package"},
      {widgets.test_acquisition, "Acquire images from the marked camera and count the lost ones"},
      {widgets.debug_log_box, "Log the debug output of every program, not only Ostrel's"}};
  for (const auto& [control, tip] : tips) {
    control->setToolTip(tip);
  }
  widgets.camera_list->setAccessibleName("Velmora camera list");
  widgets.properties->setAccessibleName("Camera properties");
  widgets.tabs->setAccessibleName("Property pages");
  widgets.tree->setAccessibleName("Connection details");

  // Tab goes from the list through the buttons as they stand, then the tabs, the properties and the tree.
  widgets.tabs->setFocusPolicy(Qt::StrongFocus);
  QWidget* order[] = {widgets.camera_list,      widgets.troubleshoot,
                      widgets.save_diagnostics, widgets.update_firmware,
                      widgets.update_software,  widgets.switch_protocol,
                      widgets.open_viewer,      widgets.test_acquisition,
                      widgets.debug_log_box,    widgets.tabs,
                      widgets.properties,       widgets.tree};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QWidget::setTabOrder(order[i - 1], order[i]);
  }
  return widgets;
}

void FitIntoScreen(QWidget& window) {
  const QScreen* shown_on = window.screen();
  if (shown_on == nullptr) {
    return;
  }
  // At any scale the window fits the screen's free area, its title bar within it: no minimum larger than
  // the screen, no size beyond it, and a place that keeps the frame on the screen.
  const QRect room = shown_on->availableGeometry();
  window.setMinimumSize(window.minimumSize().boundedTo(room.size()));
  if (window.width() > room.width() || window.height() > room.height()) {
    window.resize(std::min(window.width(), room.width()), std::min(window.height(), room.height()));
  }
  const QRect frame = window.frameGeometry();
  const int frame_width = frame.width() - window.width();
  const int frame_height = frame.height() - window.height();
  if (frame_width + window.width() > room.width() || frame_height + window.height() > room.height()) {
    window.resize(std::min(window.width(), room.width() - frame_width),
                  std::min(window.height(), room.height() - frame_height));
  }
  if (!room.contains(window.frameGeometry())) {
    const QRect now = window.frameGeometry();
    window.move(std::clamp(now.x(), room.left(), std::max(room.left(), room.right() + 1 - now.width())),
                std::clamp(now.y(), room.top(), std::max(room.top(), room.bottom() + 1 - now.height())));
  }
}

}  // namespace ostrel
