#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <string>

#include "firmware/cam_model_selection.h"
#include "util/mutex.h"
#include "util/progress_window.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace ostrel {

class veCam;
class veCam_Controller;

// The about box.
class AboutDlg : public QDialog {
 public:
  explicit AboutDlg(QWidget* parent);
};

// The proxy configuration asked for at start when the system names a proxy. The password edit is
// masked; its text never leaves memory.
class OstrelDLG_Proxy : public QDialog {
 public:
  // Filled with what the system's set-up names (a proxy address may carry a user and a password).
  OstrelDLG_Proxy(QWidget* parent, const std::string& initial_server, const std::string& initial_user = "",
                  const std::string& initial_password = "");

  std::string GetServer() const;
  std::string GetUserName() const;
  std::string GetPassword() const;

 private:
  QLineEdit* server_;
  QLineEdit* user_;
  QLineEdit* password_;
};

// The editor of a camera's user id: writes the new id to the camera on OK.
class OstrelEditStringDlg : public QDialog {
 public:
  OstrelEditStringDlg(QWidget* parent, veCam_Controller& controller, veCam& camera, std::string property);

  QLineEdit* edit() const { return edit_; }
  int max_length() const { return max_length_; }
  void accept() override;

 private:
  veCam_Controller& controller_;
  veCam& camera_;
  std::string property_;
  int max_length_ = 0;
  QLineEdit* edit_;
};

// The progress window of the firmware and software package updates: modeless, on top, with a status
// line, a bar from 0 to 100 and a button that hides it.
class progBar : public QDialog {
 public:
  explicit progBar(QWidget* parent);

  void SetStatusText(const std::string& text);
  void SetPosition(int percent);
  // A wait of about `ms` begins: the bar shows the time passing until the next position or status.
  void ShowWait(std::uint32_t ms);
  // The bar for a wait `elapsed_ms` along: in step with the time, and never full before the wait ends.
  void ShowWaitAt(qint64 elapsed_ms);
  void ShowButton(bool show, const std::string& text = "Stop");
  // Shows the button as one that asks the work to end, as "Cancel" does, whatever it reads.
  void ShowStopButton(const std::string& text);
  void SetButtonText(const std::string& text);
  // Set once the button was pressed while it read "Cancel" (or was shown by ShowStopButton); showing the
  // button again clears it. The flag may be read and cleared from any thread.
  std::atomic<bool>& cancel_requested() { return cancel_requested_; }

  QLineEdit* status() const { return status_; }
  QProgressBar* bar() const { return bar_; }
  QPushButton* button() const { return button_; }

 protected:
  void closeEvent(class QCloseEvent* event) override;

 private:
  QLineEdit* status_;
  QProgressBar* bar_;
  QPushButton* button_;
  std::atomic<bool> cancel_requested_{false};
  bool asks_to_end_ = false;  // the button asks the work to end rather than hiding the window
  QTimer wait_timer_;
  QElapsedTimer wait_clock_;
  std::uint32_t wait_ms_ = 0;
};

// The progress window as long work on the window thread drives it; dispatching runs the window's pending
// events so that the program stays responsive.
class ProgBarView : public ProgressWindow {
 public:
  explicit ProgBarView(progBar& window) : window_(window) {}
  void Show(bool with_button) override;
  void Hide() override;
  void SetStatusText(const std::string& text) override { window_.SetStatusText(text); }
  void SetPosition(int percent) override { window_.SetPosition(percent); }
  void ShowButton(bool show, const std::string& text) override { window_.ShowButton(show, text); }
  void SetButtonText(const std::string& text) override { window_.SetButtonText(text); }
  void ExpectWait(std::uint32_t ms) override { window_.ShowWait(ms); }
  void DispatchMessages() override;
  const std::atomic<bool>* CancelFlag() override { return &window_.cancel_requested(); }

 private:
  progBar& window_;
};

// The progress window as work on another thread drives it: each call is posted to the window thread, in
// order; that thread dispatches its own events, so dispatching here does nothing.
class PostedProgBarView : public ProgressWindow {
 public:
  explicit PostedProgBarView(progBar& window) : window_(&window) {}
  void Show(bool with_button) override;
  void Hide() override;
  void SetStatusText(const std::string& text) override;
  void SetPosition(int percent) override;
  void ShowButton(bool show, const std::string& text) override;
  void SetButtonText(const std::string& text) override;
  void SetCaption(const std::string& caption);
  void ExpectWait(std::uint32_t ms) override;
  void DispatchMessages() override {}
  const std::atomic<bool>* CancelFlag() override { return &window_->cancel_requested(); }

  // Runs `work` on the window thread with the progress window, after everything posted before it.
  void Post(std::function<void(progBar&)> work);

  // What a flow did with the window, for the line that says how it ended: whether it showed the window
  // at all, whether the user pressed Cancel, and its last status text (the progress window may be closed by
  // the time the line is shown). Forget() starts over for the next flow.
  bool shown() const { return shown_; }
  bool cancelled() const { return cancelled_ || window_->cancel_requested(); }
  std::string last_status() const {
    const MutexLock lock(status_mutex_);
    return last_status_;
  }
  void Forget() {
    shown_ = false;
    cancelled_ = false;
    const MutexLock lock(status_mutex_);
    last_status_.clear();
  }

 private:
  progBar* window_;
  std::atomic<bool> shown_{false};
  std::atomic<bool> cancelled_{false};
  mutable Mutex status_mutex_;
  std::string last_status_ GUARDED_BY(status_mutex_);
};

// "Select camera model": the user names the model of a camera whose firmware cannot say it. No Cancel and
// no close box; Escape leaves both outputs empty.
class CamModelDlg : public QDialog {
 public:
  CamModelDlg(QWidget* parent, DebugOutput* debug, const std::string& work_folder = ".");

  // OK: the chosen model and its substitute serial number.
  void accept() override;

  const std::string& selected_model() const { return selection_.selected_model; }
  const std::string& model_code() const { return selection_.model_code; }
  QComboBox* list() const { return list_; }

 private:
  CamModelSelection selection_;
  QComboBox* list_;
};

}  // namespace ostrel
