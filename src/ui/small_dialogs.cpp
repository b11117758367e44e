#include "ui/small_dialogs.h"

#include <QCoreApplication>

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "ui/status_images.h"
#include "util/program_version.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// Room a title bar takes beside its title: the window manager's buttons and margins.
constexpr int kTitleBarButtons = 160;
// How often a wait's bar moves.
constexpr int kWaitTickMs = 250;
// Room a line editor takes beside its text: its frame and inner margins.
constexpr int kLineEditMargins = 16;

QPushButton* Button(QWidget* parent, const char* text, int id) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::number(id));
  return button;
}

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// The "OK" (1, default) and "Cancel" (2) buttons of a modal dialog.
QHBoxLayout* OkCancel(QDialog* dialog) {
  auto* buttons = new QHBoxLayout;
  QPushButton* ok = Button(dialog, "OK", 1);
  ok->setDefault(true);
  QPushButton* cancel = Button(dialog, "Cancel", 2);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  return buttons;
}

}  // namespace

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About Ostrel");
  auto* layout = new QHBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  layout->addWidget(icon);
  // The program's one version, as the title and the report name it.
  auto* version = new QLabel(QString("Ostrel Version ") + kProgramVersion, this);
  version->setObjectName("version");
  layout->addWidget(version);
  QPushButton* ok = Button(this, "OK", 1);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok);
}

OstrelDLG_Proxy::OstrelDLG_Proxy(QWidget* parent, const std::string& initial_server,
                                 const std::string& initial_user, const std::string& initial_password)
    : QDialog(parent) {
  setWindowTitle("Ostrel Proxy Configuration");
  setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + kTitleBarButtons);
  auto* form = new QFormLayout(this);
  server_ = new QLineEdit(this);
  server_->setObjectName("1016");
  user_ = new QLineEdit(this);
  user_->setObjectName("1017");
  password_ = new QLineEdit(this);
  password_->setObjectName("1018");
  password_->setEchoMode(QLineEdit::Password);
  form->addRow("Server:", server_);
  form->addRow("User Name:", user_);
  form->addRow("Password:", password_);
  user_->setText(QString::fromStdString(initial_user));
  password_->setText(QString::fromStdString(initial_password));
  if (!initial_server.empty()) {
    server_->setText(Text(initial_server));
  }
  form->addRow(OkCancel(this));
}

std::string OstrelDLG_Proxy::GetServer() const {
  return server_->text().toStdString();
}
std::string OstrelDLG_Proxy::GetUserName() const {
  return user_->text().toStdString();
}
std::string OstrelDLG_Proxy::GetPassword() const {
  return password_->text().toStdString();
}

OstrelEditStringDlg::OstrelEditStringDlg(QWidget* parent, veCam_Controller& controller, veCam& camera,
                                         std::string property)
    : QDialog(parent), controller_(controller), camera_(camera), property_(std::move(property)) {
  QString title = "New User ID ";
  auto* layout = new QVBoxLayout(this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1016");
  edit_->setText(Text(camera_.GetParam(property_.c_str()).substr(0, 259)));
  layout->addWidget(edit_);
  if (camera_.HasParam(prop::kDevUidMaxLen)) {
    max_length_ = std::atoi(camera_.GetParam(prop::kDevUidMaxLen).c_str());
  }
  if (max_length_ > 0) {
    title = QString::fromStdString(Format("%s (max. %d chars)", title.toStdString().c_str(), max_length_));
    edit_->setMaxLength(max_length_);  // the limit is kept while typing, not found out afterwards
  }
  setWindowTitle(title);
  // Wide enough for the whole title beside the title bar's buttons.
  setMinimumWidth(fontMetrics().horizontalAdvance(title) + kTitleBarButtons);
  layout->addLayout(OkCancel(this));
}

void OstrelEditStringDlg::accept() {
  const std::string text = edit_->text().toStdString().substr(0, 259);
  if (property_ == prop::kDeviceUserId) {
    if (max_length_ > 0 && static_cast<int>(text.size()) > max_length_) {
      controller_.ports().prompts->MessageBox("Error", "Could not save new user ID, string is too long.",
                                              PromptIcon::kError, PromptButtons::kOk);
      return;  // the editor stays open with the typed text, to be shortened
    }
    // The camera record keeps printable ASCII text only: an id of other characters would be shown and
    // reported as something other than what the camera holds.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c > 0x7E; })) {
      controller_.ports().prompts->MessageBox(
          "Error",
          "Could not save new user ID, string holds characters other than ASCII letters, digits, spaces "
          "and punctuation.",
          PromptIcon::kError, PromptButtons::kOk);
      return;  // the editor stays open with the typed text, to be corrected
    }
    if (controller_.WriteUserId(camera_, text)) {
      Log("Custom device user ID was updated to : %s\n", text.c_str());
    } else {
      Log("Failed to update custom device user ID\n");
    }
  }
  QDialog::accept();
}

progBar::progBar(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  status_ = new QLineEdit(this);
  status_->setObjectName("1012");
  status_->setReadOnly(true);
  status_->setAlignment(Qt::AlignCenter);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("1011");
  bar_->setRange(0, 100);
  button_ = Button(this, "Stop", 1014);
  button_->hide();
  connect(button_, &QPushButton::clicked, this, [this] {
    if (asks_to_end_) {
      // The work ends at its next step and says so; the window stays until the work has ended.
      cancel_requested_ = true;
      button_->setEnabled(false);
      return;
    }
    hide();
  });
  connect(&wait_timer_, &QTimer::timeout, this, [this] { ShowWaitAt(wait_clock_.elapsed()); });
  layout->addWidget(status_);
  layout->addWidget(bar_);
  layout->addWidget(button_, 0, Qt::AlignHCenter);
  resize(360, 110);
}

void progBar::SetStatusText(const std::string& text) {
  wait_timer_.stop();  // a new step: its own progress follows
  status_->setText(Text(text));
  // A long line shows from its beginning, and the window widens for it as far as the screen allows.
  status_->setCursorPosition(0);
  status_->setToolTip(Text(text));
  const int needed = status_->fontMetrics().horizontalAdvance(status_->text()) + kLineEditMargins +
                     layout()->contentsMargins().left() + layout()->contentsMargins().right();
  const int room = screen() != nullptr ? screen()->availableGeometry().width() : needed;
  if (width() < needed) {
    resize(std::min(needed, room), height());
  }
}

void progBar::SetPosition(int percent) {
  wait_timer_.stop();  // the work reports again
  bar_->setValue(std::clamp(percent, 0, 100));
}

void progBar::ShowWait(std::uint32_t ms) {
  wait_ms_ = std::max<std::uint32_t>(ms, 1);
  wait_clock_.start();
  ShowWaitAt(0);
  wait_timer_.start(kWaitTickMs);
}

void progBar::ShowWaitAt(qint64 elapsed_ms) {
  // In step with the time for most of the wait, then ever slower: a wait that takes longer than expected
  // still moves, and the bar is full only when the work says so.
  const double part = static_cast<double>(elapsed_ms) / wait_ms_;
  const double shown = part < 0.9 ? part : 0.9 + 0.09 * (1.0 - std::exp(-(part - 0.9) * 5.0));
  bar_->setValue(std::clamp(static_cast<int>(shown * 100.0), 0, 99));
}

void progBar::ShowButton(bool show, const std::string& text) {
  cancel_requested_ = false;
  asks_to_end_ = text == "Cancel";
  button_->setEnabled(true);
  button_->setText(Text(text));
  button_->setVisible(show);
}

void progBar::ShowStopButton(const std::string& text) {
  ShowButton(true, text);
  asks_to_end_ = true;
}

void progBar::SetButtonText(const std::string& text) {
  button_->setText(Text(text));
  asks_to_end_ = text == "Cancel";
}

void progBar::closeEvent(QCloseEvent* event) {
  event->ignore();
}  // its close item is disabled

void ProgBarView::Show(bool with_button) {
  window_.ShowButton(with_button);
  window_.show();
}

void ProgBarView::Hide() {
  window_.hide();
}

void ProgBarView::DispatchMessages() {
  QCoreApplication::processEvents();
}

void PostedProgBarView::Post(std::function<void(progBar&)> work) {
  progBar* window = window_;
  // A window gone by the time the event comes takes its pending events with it.
  QMetaObject::invokeMethod(
      window, [window, work = std::move(work)] { work(*window); }, Qt::QueuedConnection);
}

void PostedProgBarView::Show(bool with_button) {
  shown_ = true;
  Post([with_button](progBar& window) { ProgBarView(window).Show(with_button); });
}

void PostedProgBarView::Hide() {
  Post([](progBar& window) { window.hide(); });
}

void PostedProgBarView::SetStatusText(const std::string& text) {
  {
    const MutexLock lock(status_mutex_);
    last_status_ = text;
  }
  Post([text](progBar& window) { window.SetStatusText(text); });
}

void PostedProgBarView::SetPosition(int percent) {
  Post([percent](progBar& window) { window.SetPosition(percent); });
}

void PostedProgBarView::ExpectWait(std::uint32_t ms) {
  Post([ms](progBar& window) { window.ShowWait(ms); });
}

void PostedProgBarView::ShowButton(bool show, const std::string& text) {
  // At once: the work may look at it before the window thread runs. A Cancel it clears is remembered.
  if (window_->cancel_requested().exchange(false)) {
    cancelled_ = true;
  }
  Post([show, text](progBar& window) { window.ShowButton(show, text); });
}

void PostedProgBarView::SetButtonText(const std::string& text) {
  Post([text](progBar& window) { window.SetButtonText(text); });
}

void PostedProgBarView::SetCaption(const std::string& caption) {
  Post([caption](progBar& window) { window.setWindowTitle(QString::fromStdString(caption)); });
}

CamModelDlg::CamModelDlg(QWidget* parent, DebugOutput* debug, const std::string& work_folder)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      selection_(debug, work_folder) {
  setObjectName("105");
  setWindowTitle("Select camera model");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      "OSTREL identified firmware in the selected camera as corrupted and requires to specify the model name "
      "before the update process can continue. Please select the model according to the connected device:",
      this);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* row = new QHBoxLayout;
  QPushButton* ok = Button(this, "OK", 1);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  list_ = new QComboBox(this);
  list_->setObjectName("1018");
  row->addWidget(ok);
  row->addWidget(list_, 1);
  layout->addLayout(row);
  // Opening: the models of the product data file, the USB3 ones listed alphabetically. None is marked:
  // the chosen model's firmware runs on the camera, so OK waits until the user has marked one.
  selection_.LoadModels();
  for (const std::string& name : selection_.ListedModels()) {
    list_->addItem(Text(name));
  }
  list_->setCurrentIndex(-1);
  ok->setEnabled(false);
  connect(list_, &QComboBox::currentIndexChanged, ok, [ok](int index) { ok->setEnabled(index >= 0); });
  resize(440, 140);
}

void CamModelDlg::accept() {
  if (list_->currentIndex() < 0) {
    return;  // nothing marked: OK stays without effect
  }
  selection_.Choose(list_->currentText().toStdString());
  QDialog::accept();
}

}  // namespace ostrel
