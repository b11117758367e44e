#include "ui/qt_prompts.h"

#include <QApplication>
#include <QMessageBox>

#include "ui/gui_thread.h"
#include "ui/small_dialogs.h"

namespace ostrel {

PromptAnswer QtPrompts::MessageBox(const std::string& title, const std::string& text, PromptIcon icon,
                                   PromptButtons buttons) {
  PromptAnswer answer = PromptAnswer::kOk;
  OnGuiThread([&] {
    QMessageBox box(owner_);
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
    OstrelDLG_Proxy dialog(owner_, proxy->server);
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
