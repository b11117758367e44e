#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "debugcapture/debug_log_monitor.h"
#include "diagnostics/hw_item_tree.h"
#include "inventory/cycle_services.h"
#include "inventory/ve_cam_controller.h"
#include "platform/ports.h"
#include "server/software_items.h"

namespace ostrel {

// What one look at the scan state found, for the window to show.
struct PollResult {
  std::string status;            // the controller's status text; empty while it is idle
  bool cameras_changed = false;  // the camera list is to be drawn again
  bool cycle_finished = false;   // a scan cycle has ended since the last look
};

// One run of Ostrel apart from its window: the camera controller and its scan worker, the proxy chosen at
// start, the debug-output log, the connection data tree, and the poll that asks for a new scan when cameras
// come and go. The window shows what it holds; the flows and the unattended work act through it.
class AppSession {
 public:
  // `work_folder`: where temp/ and tools/ lie; empty for the process's current folder.
  AppSession(const Ports& ports, CycleServices& services, OSTREL_CommandLine* cmdline,
             const std::string& work_folder = "");
  ~AppSession();
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  // The user's proxy: when the system has one, the user may confirm or change it (and add a login).
  void SetupProxy();
  // Starts the scan worker, which runs the first cycle at once.
  void StartWorker();
  // Stops the worker; `while_waiting` runs meanwhile (the worker's questions need the window thread).
  // Ends the debug capture: its shared objects are removed.
  void StopDebugLog() { debug_log_.reset(); }
  void StopWorker(const std::function<void()>& while_waiting);
  // Starts the debug-output monitor, logging every process; false when it cannot run.
  bool StartDebugLog();
  // Logs the debug output of every process (true) or of Ostrel alone; false when the log does not run.
  bool LogAllProcesses(bool all);
  // -hwifno_install_drv: the hardware-information library installs its driver; true when it did.
  bool InstallHardwareDriver();
  // "Open Viewer": the viewer of the installed package, showing the camera; a message box says what is
  // missing.
  void OpenViewer(const veCam* camera);

  // The status, a changed camera list, a finished cycle.
  PollResult Poll();
  // Between cycles (and unless a flow has switched it off): asks for a new scan when cameras came or went.
  void CheckForCameraChanges();
  void RequestScan();
  // Waits (at most about 5 s) for a running camera-change check to end; false when it did not.
  bool WaitForPollDone();
  // Asks the program to end when another of the maker's programs holds the cameras; true when it did.
  bool EndIfSiblingRunning();
  // The exit code of the run: 1 when the program was asked to end (a camera or the cameras held by another
  // program), else the command line's.
  int ExitCode() const;
  // Writes the diagnostic report of the last cycle; false when it cannot be written.
  bool SaveReport(const std::string& path);
  // Rebuilds the connection data tree from the last hardware report; false when there is none.
  bool RebuildHwTree() { return hw_tree_.Rebuild(*controller_); }

  const Ports& ports() const { return ports_; }
  OSTREL_CommandLine* command_line() const { return cmdline_; }
  veCam_Controller& controller() { return *controller_; }
  CycleServices& services() { return services_; }
  const HwItemTree& hw_tree() const { return hw_tree_; }
  SoftwareItemList& software() { return software_; }
  DebugLogMonitor* debug_log() const { return debug_log_.get(); }

  std::uint8_t scanning = 1;  // a cycle was requested and its end not yet handled
  std::atomic<std::uint8_t> scan_check_enabled{1};
  std::atomic<std::uint8_t> scan_check_running{0};
  std::atomic<std::uint8_t> emergency_pending{0};  // the second emergency phase waits for a cycle end
  bool proxy_detected = false;
  bool proxy_used = false;
  ProxySettings proxy;  // the password lives only in memory

 private:
  Ports ports_;
  CycleServices& services_;
  OSTREL_CommandLine* cmdline_;
  std::unique_ptr<veCam_Controller> controller_;
  SoftwareItemList software_;  // the package list, with the session's proxy
  std::unique_ptr<DebugLogMonitor> debug_log_;
  HwItemTree hw_tree_;
};

}  // namespace ostrel
