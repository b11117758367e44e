#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/small_dialogs.h"
#include "update/update_job.h"
#include "update/update_start.h"

namespace ostrel {

class COstrelDlg;

// The firmware update flow as the main window runs it: the start and the sequence on a thread of their own,
// so that the window stays responsive through downloads, flash erases and reset waits. The camera, the
// protocol switch mode and the forced-pass flag are taken from the window when the flow starts; questions
// and the model dialog are asked on the window thread while the flow waits for the answer, and the
// progress window is updated through posted events.
class WindowUpdateFlow : public UpdateWindow {
 public:
  using Done = std::function<void(bool updated)>;

  WindowUpdateFlow(COstrelDlg& window, CycleServices& services);
  ~WindowUpdateFlow() override;

  // Starts the flow for the marked camera; `done` runs on the window thread once it has ended, with true
  // when the camera was updated. False (nothing started) while a flow runs.
  bool Start(bool quiet, Done done);
  bool Running() const { return running_; }
  // Runs the window's events until a running flow has ended (its questions still need the window thread).
  void WaitUntilEnded();
  void ClearJobs() { jobs_.ClearJobs(); }
  void AddJobFromStep(const ProgrammingStep& step);

  veCam* SelectedCamera() override { return camera_; }
  void ChooseCameraModel(std::string* model, std::string* code) override;
  ProgressWindow& Progress() override;
  void SetProgressCaption(const std::string& caption) override;
  bool WaitForPollDone() override;
  void SetScanCheckEnabled(bool enabled) override;
  std::int32_t ProtocolSwitchMode() override { return switch_mode_; }
  bool JobsFromCommandLine() override { return jobs_from_command_line_; }
  void SetEmergencyPending() override;
  std::vector<std::string> ListedDevicePaths() override;

 private:
  bool Run(bool quiet);
  void Finished(bool updated);

  COstrelDlg& window_;
  CycleServices& services_;
  JobList jobs_;
  std::unique_ptr<PostedProgBarView> progress_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  Done done_;
  veCam* camera_ = nullptr;
  std::int32_t switch_mode_ = 0;
  bool jobs_from_command_line_ = false;
};

}  // namespace ostrel
