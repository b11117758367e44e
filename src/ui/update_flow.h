#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/flow_thread.h"
#include "ui/small_dialogs.h"
#include "update/update_job.h"
#include "update/update_start.h"
#include "util/mutex.h"

class QWidget;

namespace ostrel {

class AppSession;

// What the firmware flows need of the window that shows them.
class UpdateFlowView {
 public:
  virtual ~UpdateFlowView() = default;

  // The camera the properties panel shows; none while no camera is marked.
  virtual veCam* MarkedCamera() = 0;
  // The camera of a list row; none for a row that is not there.
  virtual veCam* CameraOfRow(int row) = 0;
  // A flow that changes a camera runs; no other may start. Begin/End switch the window's controls.
  virtual bool FlowRunning() const = 0;
  virtual void BeginFlow() = 0;
  virtual void EndFlow() = 0;
  // The progress window; none before the window has started.
  virtual progBar* ProgressWindow() = 0;
  // The parent of the flow's dialogs.
  virtual QWidget* DialogParent() = 0;
  // The update jobs came from the command line (the forced kinds).
  virtual bool JobsFromCommandLine() = 0;
  // A short line on what a finished flow did.
  virtual void SayDone(const std::string& text) = 0;
  // Marks the listed camera at this location (its "deviceLocPath"); false when none is there.
  virtual bool MarkCameraAt(const std::string& location) = 0;
};

// The firmware flows of the window: the update (from the button, the command line or the second emergency
// phase) and the protocol switch. The start and the sequence run on a thread of their own, so that the window
// stays responsive through downloads, flash erases and reset waits. The camera, the protocol switch mode and
// the forced-pass flag are taken when the flow starts; questions and the model dialog are asked on the
// window thread while the flow waits for the answer, and the progress window is updated through posted
// events.
class UpdateFlowController : public UpdateWindow {
 public:
  using Done = std::function<void(bool updated)>;

  UpdateFlowController(AppSession& session, CycleServices& services, UpdateFlowView& view);
  ~UpdateFlowController() override;

  // "Update Firmware" (and the protocol switch): the jobs start empty; an update that succeeds empties the
  // camera list and rescans. `after` runs on the window thread once the update has ended.
  void StartFirmwareUpdate(bool quiet, Done after = nullptr);
  // Starts the flow with the jobs queued; false (with a log line) while another flow runs.
  bool StartUpdateFlow(bool quiet, Done after);
  // "Switch USB3 Vision / Velmora PA": asks which way (naming what the switch rewrites), then updates with
  // the switch mode. Whether it took is judged from the camera read again (OnCycleFinished).
  void SwitchProtocol();
  // At the end of each scan cycle: after a switch, says what the switched camera now uses, once it has been
  // read again (or that it did not come back).
  void OnCycleFinished();
  // The second emergency phase, at the end of a cycle: the boot firmware of the marked camera, once no flow
  // runs. `done` gets the result of an update it started (false when none could start).
  void RunEmergencyPhase(Done done);

  bool Running() const { return thread_.Running(); }
  // How the last flow that did not update ended, for the status line: not started (declined, or refused
  // with a message), cancelled, or failed with the reason in the progress window.
  std::string NotUpdatedText(const char* what) const;
  // Runs the window's events until a running flow has ended (its questions still need the window thread).
  void WaitUntilEnded();
  void ClearJobs() { jobs_.ClearJobs(); }
  void AddJobFromStep(const ProgrammingStep& step);
  std::int32_t protocol_switch_mode() const { return switch_mode_; }

  veCam* SelectedCamera() override { return camera_; }
  void ChooseCameraModel(std::string* model, std::string* code) override;
  ProgressWindow& Progress() override;
  void SetProgressCaption(const std::string& caption) override;
  bool WaitForPollDone() override;
  void SetScanCheckEnabled(bool enabled) override;
  std::int32_t ProtocolSwitchMode() override { return flow_switch_mode_; }
  bool JobsFromCommandLine() override { return jobs_from_command_line_; }
  void SetEmergencyPending(const std::string& location) override;
  std::vector<std::string> ListedDevicePaths() override;

 private:
  bool Start(bool quiet, Done done);
  bool Run(bool quiet);
  void Finished(bool updated);
  bool Ask(const char* question);
  void ShowMessage(const char* title, const char* text, PromptIcon icon);
  // The switch's result: on the status line and in a box.
  void Tell(const std::string& text, PromptIcon icon);

  AppSession& session_;
  CycleServices& services_;
  UpdateFlowView& view_;
  JobList jobs_;
  std::unique_ptr<PostedProgBarView> progress_;
  Done done_;
  std::int32_t switch_mode_ = 0;  // what the user chose for the protocol switch; 0 outside it
  // A switch that was written, waiting for its camera to be read again.
  struct PendingSwitch {
    std::string serial;
    std::string protocol;  // the protocol it should now use
    int cycles_left = 0;   // cycles to wait for the camera to come back from its reset
  };
  std::optional<PendingSwitch> pending_switch_;
  // Taken from the window thread when a flow starts.
  veCam* camera_ = nullptr;
  std::int32_t flow_switch_mode_ = 0;
  bool jobs_from_command_line_ = false;
  // Where the camera of the first emergency phase was (set by the flow's thread, read once it has ended).
  Mutex emergency_mutex_;
  std::string emergency_location_ GUARDED_BY(emergency_mutex_);
  FlowThread thread_;  // last: gone first, after the run that uses the members above has ended
};

}  // namespace ostrel
