#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ostrel {

// The progress window of long work on the window thread (downloads, firmware programming), as that work
// sees it: a status line, a bar from 0 to 100, an optional button, and the dispatch of the window's
// pending messages that keeps the program responsive between steps.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void Show(bool with_button) = 0;
  virtual void Hide() = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetPosition(int percent) = 0;
  // The button under the bar ("Stop" while work runs, "Close" after it).
  virtual void ShowButton(bool show, const std::string& text) = 0;
  // A new text on the button, shown or hidden as it is.
  virtual void SetButtonText(const std::string& text) = 0;
  virtual void DispatchMessages() = 0;
  // The work now waits about `ms` with nothing to report (a camera restarting): the bar may show the time
  // passing until the next position or status, never reaching its end before the wait is over.
  virtual void ExpectWait(std::uint32_t /*ms*/) {}
  // Set while a "Cancel" button shown with ShowButton has been pressed; none for a window without one.
  virtual const std::atomic<bool>* CancelFlag() { return nullptr; }
};

}  // namespace ostrel
