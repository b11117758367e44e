#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inventory/cycle_services.h"
#include "inventory/ve_cam_controller.h"
#include "platform/clock.h"
#include "platform/prompts.h"
#include "update/update_job.h"
#include "util/progress_window.h"

namespace ostrel {

// What the firmware update flow needs of the main window: the camera selected in its list, the model
// dialog, the progress window, its poll of the camera count and the window fields the flow shares.
class UpdateWindow {
 public:
  virtual ~UpdateWindow() = default;
  virtual veCam* SelectedCamera() = 0;
  // The "Select camera model" dialog, modally: the chosen model and its substitute serial number (both
  // empty when it was closed with Escape).
  virtual void ChooseCameraModel(std::string* model, std::string* code) = 0;
  virtual ProgressWindow& Progress() = 0;
  virtual void SetProgressCaption(const std::string& caption) = 0;
  // Waits for a running scan check of the window's timer to end; false when it does not.
  virtual bool WaitForPollDone() = 0;
  virtual void SetScanCheckEnabled(bool enabled) = 0;
  virtual std::int32_t ProtocolSwitchMode() = 0;
  virtual bool JobsFromCommandLine() = 0;
  // The second emergency phase waits for the camera repaired at this location (the hardware report's, empty
  // when unknown) to come back.
  virtual void SetEmergencyPending(const std::string& location) = 0;
  // The "devicePath" of each camera the list shows (rows 0 to the controller's device count - 1).
  virtual std::vector<std::string> ListedDevicePaths() = 0;
};

// The start of a firmware update: the refusals and questions, the jobs of an emergency update, a flash
// repair or a protocol switch, the wait for the scan cycle to stop, the out-of-date components, and then
// the update sequence (`run_sequence`).
class FirmwareUpdateStart {
 public:
  FirmwareUpdateStart(veCam_Controller& controller, CycleServices& services, Prompts& prompts, Clock& clock,
                      UpdateWindow& window, JobList& jobs, std::function<bool()> run_sequence);

  // quiet: no confirmation questions (the driver warning excepted). True when the sequence succeeded.
  bool StartFirmwareUpdate(bool quiet);

 private:
  void Error(const std::string& text);
  bool Ask(const std::string& title, const std::string& text);
  // A line for each component the update would program ("firmware FPGA 01.16 → 01.18"), then one for each
  // of them whose offered version is older than the camera's.
  std::string OfferLines(const veCam& camera) const;
  // Stops the scan cycle from starting anew and waits for a running one to end; false (reported) when not.
  bool StopScanning();

  veCam_Controller& controller_;
  CycleServices& services_;
  Prompts& prompts_;
  Clock& clock_;
  UpdateWindow& window_;
  JobList& jobs_;
  std::function<bool()> run_sequence_;
};

}  // namespace ostrel
