#include "ui/qt_prompts.h"

#include <QApplication>
#include <QMessageBox>

#include "ui/gui_thread.h"
#include "ui/small_dialogs.h"

namespace ostrel {

namespace {

// Where every box of the program appears: over the program's window that stays on top (the progress
// window) when one shows, else over the modal dialog the user is in, else over the main window. The box
// is that window's own (the window manager keeps it above it) and stays on top as it does, so no window of
// the program covers a question.
QWidget* BoxOwner(QWidget* owner) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
        qobject_cast<QMessageBox*>(window) == nullptr) {
      return window;
    }
  }
  if (QWidget* modal = QApplication::activeModalWidget()) {
    return modal;
  }
  return owner;
}

}  // namespace

PromptAnswer QtPrompts::MessageBox(const std::string& title, const std::string& text, PromptIcon icon,
                                   PromptButtons buttons) {
  PromptAnswer answer = PromptAnswer::kOk;
  OnGuiThread([&] {
    QWidget* parent = BoxOwner(owner_);
    QMessageBox box(parent);
    if (parent != nullptr && parent->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
      box.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    box.setObjectName("prompt");
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(QString::fromStdString(text));
    switch (icon) {
      case PromptIcon::kInformation:
        box.setIcon(QMessageBox::Information);
        break;
      case PromptIcon::kWarning:
        box.setIcon(QMessageBox::Warning);
        break;
      case PromptIcon::kError:
        box.setIcon(QMessageBox::Critical);
        break;
      case PromptIcon::kQuestion:
        box.setIcon(QMessageBox::Question);
        break;
      case PromptIcon::kNone:
        break;
    }
    switch (buttons) {
      case PromptButtons::kOk:
        box.setStandardButtons(QMessageBox::Ok);
        break;
      case PromptButtons::kOkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
      case PromptButtons::kYesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
      case PromptButtons::kYesNoDefaultNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        break;
      case PromptButtons::kYesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
      case QMessageBox::Yes:
        answer = PromptAnswer::kYes;
        break;
      case QMessageBox::No:
        answer = PromptAnswer::kNo;
        break;
      case QMessageBox::Cancel:
        answer = PromptAnswer::kCancel;
        break;
      default:
        answer = buttons == PromptButtons::kOk ? PromptAnswer::kOk : PromptAnswer::kCancel;
        break;
    }
  });
  return answer;
}

bool QtPrompts::ConfigureProxy(ProxySettings* proxy) {
  bool accepted = false;
  OnGuiThread([&] {
    OstrelDLG_Proxy dialog(owner_, proxy->server, proxy->user, proxy->password);
    accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
      proxy->server = dialog.GetServer();
      proxy->user = dialog.GetUserName();
      proxy->password = dialog.GetPassword();
    }
  });
  return accepted;
}

}  // namespace ostrel
