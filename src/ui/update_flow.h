#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/small_dialogs.h"
#include "update/update_job.h"
#include "update/update_start.h"

namespace ostrel {

class COstrelDlg;

// The firmware update flow as the main window runs it: the window's job list, and the window's camera
// list, model dialog, progress window and flags as the flow sees them.
class WindowUpdateFlow : public UpdateWindow {
 public:
  WindowUpdateFlow(COstrelDlg& window, CycleServices& services);
  ~WindowUpdateFlow() override;

  // The start and, behind it, the sequence; true when the camera was updated.
  bool Start(bool quiet);
  void ClearJobs() { jobs_.ClearJobs(); }
  void AddJobFromStep(const ProgrammingStep& step);

  veCam* SelectedCamera() override;
  void ChooseCameraModel(std::string* model, std::string* code) override;
  ProgressWindow& Progress() override;
  void SetProgressCaption(const std::string& caption) override;
  bool WaitForPollDone() override;
  void SetScanCheckEnabled(bool enabled) override;
  std::int32_t ProtocolSwitchMode() override;
  bool JobsFromCommandLine() override;
  void SetEmergencyPending() override;
  std::vector<std::string> ListedDevicePaths() override;

 private:
  COstrelDlg& window_;
  CycleServices& services_;
  JobList jobs_;
  std::unique_ptr<ProgBarView> progress_;
};

}  // namespace ostrel
