/*
 * Answers the update flow's questions to the main window from public fields that a test fills in
 * beforehand, and keeps what the flow reports in others for the test to read afterwards. A
 * ready-made programming step goes with it as input. The fields have no lock, so flow and test
 * must not touch them from two threads at once.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/recording_progress.h"
#include "update/update_start.h"

namespace ostrel::testing_support {

// The FPGA1 step of a PE camera's firmware definitions.
inline ProgrammingStep Fpga1Step() {
  ProgrammingStep step;
  step.valid = true;
  step.updater_par = 10;
  step.updater_cam_type = 1;
  step.updater_desc = "FPGA firmware";
  step.updater_fname = "fw_fpga1.img";
  step.pub_file = "F1";
  return step;
}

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
  void SetProgressCaption(const std::string& caption) override {
    captions.push_back(caption);
    // The caption is already recorded when the hook runs, and an unset hook is skipped because
    // calling an empty std::function throws.
    if (on_caption) {
      on_caption(caption);
    }
  }
  bool WaitForPollDone() override { return poll_done; }
  void SetScanCheckEnabled(bool enabled) override { scan_check.push_back(enabled); }
  std::int32_t ProtocolSwitchMode() override { return mode; }
  bool JobsFromCommandLine() override { return from_command_line; }
  void SetEmergencyPending(const std::string& location) override {
    emergency = true;
    emergency_location = location;
  }
  // The list shows `listed` for the next `listed_times` looks, then nothing.
  std::vector<std::string> ListedDevicePaths() override {
    ++looks;
    // With `listed_times` at 2, looks one and two return `listed` and the third is empty; the
    // count then goes on below zero until a test sets it again.
    return listed_times-- > 0 ? listed : std::vector<std::string>{};
  }
  std::vector<std::string> listed;
  int listed_times = 0;
  int looks = 0;

  // Not owned: the test keeps it alive; null means no camera is selected.
  veCam* camera = nullptr;
  int selections = 0;
  std::string chosen_model = "PE013MG";
  std::string chosen_code = "99912345";
  RecordingProgress progress;
  std::vector<std::string> captions;
  std::function<void(const std::string& caption)> on_caption;  // what happens as a caption is shown
  bool poll_done = true;
  std::vector<bool> scan_check;
  std::int32_t mode = 0;
  bool from_command_line = false;
  // Stays true once set; a later call replaces only the location.
  bool emergency = false;
  std::string emergency_location;
};

}  // namespace ostrel::testing_support
