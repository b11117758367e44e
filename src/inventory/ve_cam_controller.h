#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Libs/XML/parse/browser/xml_browser.h"
#include "inventory/cycle_services.h"
#include "inventory/issue_list.h"
#include "inventory/program_end.h"
#include "inventory/ve_cam.h"
#include "platform/ports.h"
#include "util/mutex.h"

namespace ostrel {

inline constexpr int kMaxCameras = 64;
inline constexpr std::int32_t kDeviceCountUnknown = 1000;

// The USB root hub in a location path: all of it up to and including "USBROOT(n)"; empty when it names none.
std::string UsbRootHubOf(const std::string& location);

// The 64 camera records and the flag that tells the window they changed.
struct veCamList {
  std::atomic<std::uint8_t> changed{0};
  std::array<veCam, kMaxCameras> records;
};

// Owns the camera list and keeps it current: a worker thread runs the scan cycle whenever the window
// asks for one (enumerate, scan the buses, fetch server data and the software list, diagnose), publishes
// a status text for the window title and a change flag, and refuses to run beside the maker's sample
// programs. Window and worker meet through the single-byte flags (scan_requested, cycle_done, changed),
// each written in a fixed order, and through the status text under its mutex.
class veCam_Controller {
 public:
  // `work_folder`: where temp/ and tools/ lie; empty for the process's current folder.
  veCam_Controller(const Ports& ports, CycleServices& services, const std::string& work_folder = "");
  ~veCam_Controller();
  veCam_Controller(const veCam_Controller&) = delete;
  veCam_Controller& operator=(const veCam_Controller&) = delete;

  veCamList cameras;
  IssueList issues;
  XMLBrowser hardware_tree;  // the hardware report, used by the worker's diagnosis
  Mutex hardware_mutex;      // held by the bus scan while it writes and loads the hardware report

  // The cameras the library counted at the last enumeration (kDeviceCountUnknown before the first and after
  // ForgetDeviceCount, which makes the next polls enumerate anew).
  std::int32_t device_count() const { return device_count_; }
  void ForgetDeviceCount() { device_count_ = kDeviceCountUnknown; }
  // The product data is fetched once per run.
  bool product_data_downloaded() const { return product_data_downloaded_ != 0; }
  void MarkProductDataDownloaded() { product_data_downloaded_ = 1; }
  // The last requested cycle has ended; a requested one has not started yet.
  bool cycle_done() const { return cycle_done_ != 0; }
  bool scan_requested() const { return scan_requested_ != 0; }

  // What the run was told: an emergency update may be offered (-do-emergency-fw-update); the bandwidth is
  // measured unless -disable_bw; the maker's other programs are looked for unless the debug log of every
  // process is taken.
  bool emergency_fw_update() const { return emergency_fw_update_ != 0; }
  void AllowEmergencyUpdate() { emergency_fw_update_ = 1; }
  bool measure_bandwidth() const { return measure_bandwidth_ != 0; }
  void SkipBandwidthMeasurement() { measure_bandwidth_ = 0; }
  bool sibling_check_enabled() const { return sibling_check_enabled_ != 0; }
  void EnableSiblingCheck(bool enabled) { sibling_check_enabled_ = enabled ? 1 : 0; }

  // The record in slot 0 to 63; any other id throws "GetCameraByID - invalid ID".
  veCam& GetCameraByID(int id);

  // Starts the scan worker and requests the first cycle; StopWorker ends it (the program's end).
  void StartWorker();
  // `while_waiting` runs again and again until the worker has ended, before it is joined.
  void StopWorker(const std::function<void()>& while_waiting = nullptr);
  // Asks for a cycle the way the window does: cycle_done first, then scan_requested.
  void RequestScan();
  // The camera list changed: the window draws it again at its next tick (the change is logged).
  void MarkCamerasChanged();
  // Whether the list changed since the last call; the window's tick takes the change.
  bool TakeCamerasChanged() { return cameras.changed.exchange(0) != 0; }

  void RunScanCycle();
  // A cycle is running now (on the worker or the window thread).
  bool CycleRunning() const { return in_cycle_; }
  void SetStatus(const char* text);
  std::string GetStatus() const;
  bool IsScanNeeded();
  void EnumerateCameras();
  bool IsSiblingProgramRunning();
  // The end the program was asked for; kNone while it goes on. The first request holds: the worker stops
  // at it, a cycle stops at its next camera, and the app layer ends the program.
  ProgramEnd end_requested() const { return end_.load(); }
  // Another program kept a camera's lock past the wait: it holds the camera, and the program ends as for a
  // camera another application has opened (the "Camera already opened" box, once).
  void CameraLockHeldElsewhere() {
    if (end_requested() == ProgramEnd::kNone) {
      StopForHeldCamera();
    }
  }
  void RequestEnd(ProgramEnd why) {
    ProgramEnd none = ProgramEnd::kNone;
    end_.compare_exchange_strong(none, why);
  }

  veCam* FindCameraByLocPath(const std::string& path);
  veCam* FindCameraByInstPath(const std::string& path);
  veCam* FindCameraByOrderId(const std::string& order_id);
  veCam* FindCameraBySerial(const std::string& serial);
  veCam* GetFreeCamera();
  void ClearAllCameras();
  bool ResetCamera(veCam* camera);
  void SetProxy(const std::string& server, const std::string& user, const std::string& password);
  ProxySettings GetProxy() const;
  void MarkFirmwareOutdated(veCam& camera);

  // Opening a camera and reading its parameters.
  int OpenCamera(veCam& camera, VeHandle* handle);
  bool ReadCameraParameters(veCam& camera);
  bool ReadFirmwareVersion(VeHandle handle, veCam& camera, const ProgrammingStep& step);
  bool WriteUserId(veCam& camera, const std::string& text);

  const Ports& ports() const { return ports_; }
  // The working folder, and a file of it, as absolute paths.
  const std::string& work_folder() const { return work_folder_; }
  std::string WorkPath(const std::string& relative) const { return work_folder_ + "/" + relative; }
  // The working folder as its name reads, when the program reaches it through an open descriptor
  // (/proc/self/fd/N, which no other program resolves alike): for paths handed to other programs (a page
  // for the browser) and shown to the user.
  void SetShownWorkFolder(const std::string& folder) { shown_work_folder_ = folder; }
  std::string ShownWorkPath(const std::string& relative) const {
    return (shown_work_folder_.empty() ? work_folder_ : shown_work_folder_) + "/" + relative;
  }
  CycleServices& services() { return services_; }

 private:
  // A camera the library lists that no record holds yet.
  struct NewCamera {
    std::uint32_t index;
    std::string serial, location, instance;
  };
  // Gives each new camera its record and reads it.
  void ReadNewCameras(const std::vector<NewCamera>& new_cameras);
  // A camera's supply reading under acquisition, waiting for its time with the camera's turn (and so its
  // USB3 device) still open, so that cameras on other root hubs can be read meanwhile.
  struct PendingSupply {
    veCam* camera = nullptr;
    std::string root_hub;  // of its location path; empty when unknown
    std::unique_ptr<CameraTurn> turn;
    std::unique_ptr<SupplyMeter> meter;
    VeHandle handle = 0;
    bool acquiring = false;
    float standby_voltage = 0;
    float standby_current = 0;
    std::uint32_t started_ms = 0;
  };
  // A camera of a family whose supply is read: the standby reading, then the acquisition started. None when
  // the family has no readings or the camera cannot be opened; a failure is logged and the camera marked
  // "(not_measured)".
  std::unique_ptr<PendingSupply> StartSupplyReading(veCam& camera);
  // The acquisition reading once the acquisition has run its time; the acquisition is stopped and the
  // camera closed whatever the reading gave, and the turn ends.
  void FinishSupplyReading(PendingSupply& pending);

  void ScanWorker();
  veCam* FindCameraByParam(const char* name, const std::string& value);
  // The "Camera already opened" box, then the request to end the program.
  void StopForHeldCamera();
  void LogApiError(const char* label, int status);

  Ports ports_;
  std::atomic<std::uint8_t> product_data_downloaded_{0};
  std::atomic<std::uint8_t> cycle_done_{1};
  std::atomic<std::int32_t> device_count_{kDeviceCountUnknown};
  std::atomic<std::int32_t> change_count_{0};
  std::atomic<std::uint8_t> scan_requested_{0};
  std::atomic<std::uint8_t> emergency_fw_update_{0};
  std::atomic<std::uint8_t> measure_bandwidth_{1};
  std::atomic<std::uint8_t> sibling_check_enabled_{1};
  std::atomic<ProgramEnd> end_{ProgramEnd::kNone};
  std::string work_folder_;
  std::string shown_work_folder_;
  CycleServices& services_;
  mutable Mutex status_mutex_;
  FixedText<100> status_text_ GUARDED_BY(status_mutex_);
  mutable Mutex proxy_mutex_;
  ProxySettings proxy_ GUARDED_BY(proxy_mutex_);
  Mutex cycle_mutex_;  // keeps two scan cycles apart (worker and firmware update flow)
  std::atomic<bool> in_cycle_{false};
  std::atomic<bool> worker_running_{false};
  std::thread worker_;
  Mutex worker_mutex_;
  std::condition_variable_any worker_wake_;
  bool stop_worker_ GUARDED_BY(worker_mutex_) = false;
};

}  // namespace ostrel
