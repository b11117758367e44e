/*
 * Replaces the progress window in tests with one that draws nothing: calls store their arguments
 * in public members for the test to read afterwards. Flags and the button text keep only the
 * latest value, while the vectors keep every call in order. Nothing is locked, so calls and reads
 * must not overlap across threads.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/progress_window.h"

namespace ostrel::testing_support {

// A progress window that records what long work shows on it.
class RecordingProgress : public ProgressWindow {
 public:
  // Sets `button`, not `button_shown`; that one follows ShowButton() alone.
  void Show(bool with_button) override {
    shown = true;
    button = with_button;
  }
  void Hide() override { shown = false; }
  void SetStatusText(const std::string& text) override { statuses.push_back(text); }
  void SetPosition(int percent) override { positions.push_back(percent); }
  void ShowButton(bool show, const std::string& text) override {
    button_shown = show;
    button_text = text;
  }
  void SetButtonText(const std::string& text) override { button_text = text; }
  void DispatchMessages() override { ++dispatches; }
  // Returns at once; the wait is only noted.
  void ExpectWait(std::uint32_t ms) override { waits.push_back(ms); }

  bool shown = false;
  bool button = true;  // shown with its button
  bool button_shown = false;
  std::string button_text;
  std::vector<std::string> statuses;
  std::vector<int> positions;
  std::vector<std::uint32_t> waits;  // the silent waits announced
  int dispatches = 0;
};

}  // namespace ostrel::testing_support
