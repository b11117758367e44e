#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "update/update_start.h"

namespace ostrel {

class AppSession;

// The progress of a flow as lines on a stream (a command-line program's standard error): each new status,
// and the bar at every tenth of the way.
class ConsoleProgress : public ProgressWindow {
 public:
  explicit ConsoleProgress(std::FILE* out) : out_(out) {}
  void Show(bool) override {}
  void Hide() override {}
  void SetStatusText(const std::string& text) override;
  void SetPosition(int percent) override;
  void ShowButton(bool, const std::string&) override {}
  void SetButtonText(const std::string&) override {}
  void DispatchMessages() override {}
  void SetCaption(const std::string& caption);

 private:
  std::FILE* out_;
  std::string status_;
  int shown_tenth_ = -1;
};

// The firmware update flow without a window: the camera is the one named, the progress goes to a stream,
// nothing polls the bus meanwhile, and no model can be chosen (a camera in its boot loader is repaired in
// the window).
class ConsoleUpdateWindow : public UpdateWindow {
 public:
  ConsoleUpdateWindow(AppSession& session, veCam& camera, bool jobs_named, std::FILE* out)
      : session_(session), camera_(camera), jobs_named_(jobs_named), progress_(out) {}

  veCam* SelectedCamera() override { return &camera_; }
  void ChooseCameraModel(std::string* model, std::string* code) override;
  ProgressWindow& Progress() override { return progress_; }
  void SetProgressCaption(const std::string& caption) override { progress_.SetCaption(caption); }
  bool WaitForPollDone() override { return true; }
  void SetScanCheckEnabled(bool) override {}
  std::int32_t ProtocolSwitchMode() override { return 0; }
  bool JobsFromCommandLine() override { return jobs_named_; }
  void SetEmergencyPending(const std::string& /*location*/) override {}
  std::vector<std::string> ListedDevicePaths() override;

 private:
  AppSession& session_;
  veCam& camera_;
  bool jobs_named_;
  ConsoleProgress progress_;
};

}  // namespace ostrel
