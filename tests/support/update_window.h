#pragma once

#include <string>
#include <vector>

#include "update/update_start.h"

namespace ostrel::testing_support {

// A progress window that records what the flow shows on it.
class RecordingProgress : public ProgressWindow {
 public:
  void Show(bool) override { shown = true; }
  void Hide() override { shown = false; }
  void SetStatusText(const std::string& text) override { statuses.push_back(text); }
  std::vector<std::string> statuses;
  void SetPosition(int percent) override { position = percent; }
  void ShowButton(bool show, const std::string& text) override {
    button_shown = show;
    button_text = text;
  }
  bool button_shown = false;
  std::string button_text;
  void DispatchMessages() override {}
  bool shown = false;
  int position = -1;
};

// The main window as the update flow sees it.
class FakeWindow : public UpdateWindow {
 public:
  veCam* SelectedCamera() override {
    ++selections;
    return camera;
  }
  void ChooseCameraModel(std::string* model, std::string* code) override {
    *model = chosen_model;
    *code = chosen_code;
  }
  ProgressWindow& Progress() override { return progress; }
  void SetProgressCaption(const std::string& caption) override { captions.push_back(caption); }
  bool WaitForPollDone() override { return poll_done; }
  void SetScanCheckEnabled(bool enabled) override { scan_check.push_back(enabled); }
  std::int32_t ProtocolSwitchMode() override { return mode; }
  bool JobsFromCommandLine() override { return from_command_line; }
  void SetEmergencyPending() override { emergency = true; }
  // The list shows `listed` for the next `listed_times` looks, then nothing.
  std::vector<std::string> ListedDevicePaths() override {
    ++looks;
    return listed_times-- > 0 ? listed : std::vector<std::string>{};
  }
  std::vector<std::string> listed;
  int listed_times = 0;
  int looks = 0;

  veCam* camera = nullptr;
  int selections = 0;
  std::string chosen_model = "PE013MG";
  std::string chosen_code = "99912345";
  RecordingProgress progress;
  std::vector<std::string> captions;
  bool poll_done = true;
  std::vector<bool> scan_check;
  std::int32_t mode = 0;
  bool from_command_line = false;
  bool emergency = false;
};

}  // namespace ostrel::testing_support
