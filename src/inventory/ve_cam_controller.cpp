#include "inventory/ve_cam_controller.h"

#include <chrono>
#include <filesystem>

#include "inventory/api_error_log.h"
#include "inventory/camera_family.h"
#include "inventory/issue_ids.h"
#include "inventory/property_names.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

constexpr std::size_t kPathCapacity = 260;

// The maker's sample programs that hold the cameras while they run.
constexpr const char* kSiblingPrograms[] = {"veSample.exe",
                                            "veCamTool.exe",
                                            "veSampleDng.exe",
                                            "veAPI.NET_example.exe",
                                            "veAPI.NET_VB_example.exe",
                                            "veAPI.NETX64_example.exe"};

// The listed name without ".exe", as Linux names the same program.
std::string WithoutExe(const std::string& name) {
  return name.substr(0, name.size() - 4);
}

}  // namespace

namespace {

// The devices opened for the cycle's turns, released on every way out.
class PreparedTurns {
 public:
  PreparedTurns(CycleServices& services, const std::vector<std::string>& device_paths) : services_(services) {
    services_.PrepareCameraTurns(device_paths);
  }
  ~PreparedTurns() { services_.ReleaseCameraTurns(); }
  PreparedTurns(const PreparedTurns&) = delete;
  PreparedTurns& operator=(const PreparedTurns&) = delete;

 private:
  CycleServices& services_;
};

// The folder given, else the process's folder now, or "." when it cannot be named (it was removed).
std::string WorkFolder(const std::string& given) {
  if (!given.empty()) {
    return given;
  }
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string(".") : folder.string();
}

}  // namespace

veCam_Controller::veCam_Controller(const Ports& ports, CycleServices& services,
                                   const std::string& work_folder)
    : issues(ports.debug),
      hardware_tree(WorkFolder(work_folder)),
      ports_(ports),
      work_folder_(WorkFolder(work_folder)),
      services_(services) {}

veCam_Controller::~veCam_Controller() {
  StopWorker();
}

veCam& veCam_Controller::GetCameraByID(int id) {
  if (id < 0 || id >= kMaxCameras) {
    throw Error("GetCameraByID - invalid ID");
  }
  return cameras.records[static_cast<std::size_t>(id)];
}

void veCam_Controller::StartWorker() {
  {
    const MutexLock lock(worker_mutex_);
    stop_worker_ = false;
  }
  worker_running_ = true;
  worker_ = std::thread([this] {
    ScanWorker();
    worker_running_ = false;
  });
  RequestScan();
}

void veCam_Controller::StopWorker(const std::function<void()>& while_waiting) {
  {
    const MutexLock lock(worker_mutex_);
    stop_worker_ = true;
  }
  worker_wake_.notify_all();
  // A worker inside a message box waits for the window thread: the caller keeps that thread answering.
  while (while_waiting && worker_running_) {
    while_waiting();
  }
  if (worker_.joinable()) {
    worker_.join();
  }
}

void veCam_Controller::MarkCamerasChanged() {
  Log("Change was made - veCamList\n");
  cameras.changed = 1;
}

void veCam_Controller::RequestScan() {
  cycle_done_ = 0;
  scan_requested_ = 1;
  // The worker starts the cycle at once instead of at the end of its 200 ms wait. The lock orders the
  // request before the worker's look at it, so the wake cannot be lost.
  { const MutexLock lock(worker_mutex_); }
  worker_wake_.notify_all();
}

void veCam_Controller::ScanWorker() {
  std::error_code error;
  std::filesystem::create_directory(WorkPath("temp"), error);
  if (error) {
    const std::string text = Format("Failed to create Ostrel temp directory %s\n", "temp");
    Log("%s", text.c_str());
    ports_.debug->OutputDebugStringA(text.c_str());
  }
  for (;;) {
    {
      // Every 200 ms, or at once when a cycle is requested or the worker is to stop.
      MutexLock lock(worker_mutex_);
      worker_wake_.wait_for(lock, std::chrono::milliseconds(200), [this]() REQUIRES(worker_mutex_) {
        return stop_worker_ || scan_requested_ != 0;
      });
      if (stop_worker_) {
        return;
      }
    }
    if (IsSiblingProgramRunning()) {
      RequestEnd(ProgramEnd::kSiblingRunning);
    }
    if (end_requested() != ProgramEnd::kNone) {
      return;  // the program ends: no further cycle
    }
    RunScanCycle();
  }
}

void veCam_Controller::RunScanCycle() {
  const MutexLock cycle(cycle_mutex_);
  if (!scan_requested_) {
    return;
  }
  scan_requested_ = 0;
  cycle_done_ = 0;
  in_cycle_ = true;
  issues.Clear();

  // A text thrown by a step that has no handler of its own is logged, and the cycle goes on: the window
  // must always see the cycle end.
  // Anything else that escapes a step (a library's own exception, memory) is logged the same way rather
  // than ending the program from the worker.
  const auto guarded = [](const char* step, const auto& work) {
    try {
      work();
    } catch (const std::exception& error) {
      Log("veCam_Controller::RunScanCycle ERROR in %s: %s\n", step, error.what());
    }
  };

  SetStatus("Enumerating cameras");
  ports_.camera->veSetParamInt(0, "cam_enum_golden_enabled", 1);
  guarded("enumeration", [this] { EnumerateCameras(); });

  // A camera held by another application ends the program: nothing further is scanned or fetched.
  if (end_requested() == ProgramEnd::kNone) {
    SetStatus("Scanning buses");
    guarded("bus scan", [this] { services_.ScanBuses(); });

    try {
      SetStatus("Checking data updates on server");
      services_.GetDataFromServer();
      SetStatus("Checking software updates on server");
      services_.LoadSoftwareData();
    } catch (const std::exception& error) {
      if (dynamic_cast<const Error*>(&error) == nullptr) {
        Log("veCam_Controller::RunScanCycle ERROR in %s: %s\n", "server data", error.what());
      }
      // Once per cycle: the server data step may have raised it already.
      if (!issues.HasIssue(issue_id::kServerUnreachable, "")) {
        issues.NewPublicIssue(issue_id::kServerUnreachable, kIssueWarning, "", "", "");
      }
    }

    SetStatus("Diagnosing issues");
    guarded("diagnosis", [this] { services_.DiagnoseIssues(); });
  }

  SetStatus("");
  in_cycle_ = false;
  cycle_done_ = 1;
}

void veCam_Controller::SetStatus(const char* text) {
  const MutexLock lock(status_mutex_);
  Log("\n------- veCam_Controller::SetStatus - %s --------\n", text);
  status_text_ = text;
}

std::string veCam_Controller::GetStatus() const {
  const MutexLock lock(status_mutex_);
  return status_text_.str();
}

bool veCam_Controller::IsScanNeeded() {
  const std::uint32_t before = ports_.clock->NowMs();
  std::uint32_t n = 0;
  if (ports_.camera->veGetNumberDevices(&n) != kVeOk) {
    n = 0;
  }
  const std::uint32_t took = ports_.clock->NowMs() - before;
  if (took > 200) {
    Log("veCam_Controller::IsScanNeeded - API devices:%d scan time:%dms\n", static_cast<int>(n),
        static_cast<int>(took));
  }
  if (static_cast<std::int32_t>(n) == device_count_) {
    change_count_ = 0;
  } else {
    ++change_count_;
  }
  return change_count_ > 2;
}

void veCam_Controller::EnumerateCameras() {
  CameraLibrary& api = *ports_.camera;
  std::uint32_t count = 0;
  api.veGetNumberDevices(&count);
  device_count_ = static_cast<std::int32_t>(count);

  std::array<std::string, kMaxCameras> paths;
  std::size_t filled = 0;
  // The cameras not listed before, read after the others are matched: their USB3 devices open together.
  std::vector<NewCamera> new_cameras;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto read_info = [&](const char* name, const char* label, std::string* out) {
      char buffer[kPathCapacity] = {};
      std::uint32_t size = kPathCapacity;
      int type = kVeInfoTypeString;
      const int status = api.veGetDeviceInfo(i, name, buffer, &size, &type);
      if (status != kVeOk) {
        LogApiError(label, status);
        return false;
      }
      buffer[kPathCapacity - 1] = '\0';
      *out = buffer;
      return true;
    };
    std::string serial, location, instance;
    if (!read_info("device_sn", "veGetDeviceInfo(VE_PRM_DEVICE_SN)", &serial) ||
        !read_info("device_loc_path", "veGetDeviceInfo(VE_PRM_DEVICE_LOCATION_PATH)", &location) ||
        !read_info("device_inst_path", "veGetDeviceInfo(VE_PRM_DEVICE_INSTANCE_PATH)", &instance)) {
      continue;
    }
    if (location.empty() && instance.empty()) {
      Log("Device could not be enumerated via its hardware path %d\n", static_cast<int>(i));
      continue;
    }
    if (filled < paths.size()) {
      paths[filled++] = location.empty() ? instance : location;
    }

    veCam* known = FindCameraByLocPath(location);
    if (known == nullptr) {
      known = FindCameraByInstPath(instance);
      // The instance path stays with a camera that was moved to another port. Matching it there would keep
      // the record under its old location, which the removal below then clears: the camera would drop out
      // of the list. A moved camera is read as a new one instead, and its old record goes.
      if (known != nullptr && !location.empty() && !known->GetLocPath().empty()) {
        known = nullptr;
      }
    }
    if (known != nullptr && known->HostAccess().issue != 0) {
      const UsbAccessProblem access = services_.CheckUsbAccess(*known);
      known->SetHostAccess(access);
      if (access.issue == 0) {
        // What kept this user from the camera has gone: it is read afresh, as a new camera.
        known->ClearParams();
        known->state = kStateFree;
        known = nullptr;
      }
    }
    if (known != nullptr) {
      known->SetParamValue(prop::kOrderId, std::to_string(i));
      continue;
    }
    new_cameras.push_back({i, serial, location, instance});
  }

  ReadNewCameras(new_cameras);

  // Records whose device is gone are freed. Unfilled entries are empty texts, so a record with an empty
  // path stays while some device could not be read.
  const std::size_t compared = std::min<std::size_t>(static_cast<std::size_t>(count), paths.size());
  for (veCam& camera : cameras.records) {
    if (camera.state == kStateFree) {
      continue;
    }
    const std::string location = camera.GetParam(prop::kDeviceLocPath);
    const std::string instance = camera.GetParam(prop::kDevicePath);
    bool present = false;
    for (std::size_t i = 0; i < compared && !present; ++i) {
      present = paths[i] == location || paths[i] == instance;
    }
    if (!present) {
      camera.ClearParams();
      camera.state = kStateFree;
    }
  }
}

void veCam_Controller::ReadNewCameras(const std::vector<NewCamera>& new_cameras) {
  CameraLibrary& api = *ports_.camera;
  // Each new camera has its record at once, in the order the library lists them.
  struct Reading {
    const NewCamera* listed;
    veCam* camera;
    bool done = false;
  };
  std::vector<Reading> readings;
  for (const NewCamera& listed : new_cameras) {
    veCam* camera = GetFreeCamera();
    if (camera == nullptr) {
      continue;  // the list is full: the device is ignored
    }
    if (!listed.location.empty()) {
      camera->SetLocPath(listed.location);
    }
    if (!listed.instance.empty()) {
      camera->SetDevicePath(listed.instance);
    }
    camera->SetSerialNumber(listed.serial);
    MarkCamerasChanged();
    camera->state = kStateReading;
    camera->SetParamValue(prop::kOrderId, std::to_string(listed.index));
    readings.push_back({&listed, camera});
  }
  // They are read taking the USB root hubs in turn (each hub's cameras in their order), so that a camera's
  // supply reading can wait while cameras of other hubs are read.
  std::vector<std::string> hubs;
  std::vector<std::vector<Reading*>> by_hub;
  for (Reading& reading : readings) {
    const std::string hub = UsbRootHubOf(reading.listed->location);
    auto at = std::find(hubs.begin(), hubs.end(), hub);
    if (at == hubs.end()) {
      hubs.push_back(hub);
      by_hub.emplace_back();
      at = hubs.end() - 1;
    }
    by_hub[static_cast<std::size_t>(at - hubs.begin())].push_back(&reading);
  }
  std::vector<Reading*> order;
  for (std::size_t round = 0; order.size() < readings.size(); ++round) {
    for (const std::vector<Reading*>& hub : by_hub) {
      if (round < hub.size()) {
        order.push_back(hub[round]);
      }
    }
  }

  std::vector<std::string> new_paths;
  for (const NewCamera& listed : new_cameras) {
    new_paths.push_back(listed.instance);
  }
  const PreparedTurns prepared(services_, new_paths);
  // Supply readings under acquisition, in the order they started. A camera on the same root hub (or where
  // either hub is unknown) is read only after such a reading has ended, as the cameras of a hub share its
  // supply.
  std::vector<std::unique_ptr<PendingSupply>> pending;
  const auto finish_on = [&](const std::string& root_hub) {
    std::erase_if(pending, [&](const std::unique_ptr<PendingSupply>& supply) {
      if (!root_hub.empty() && !supply->root_hub.empty() && supply->root_hub != root_hub) {
        return false;
      }
      FinishSupplyReading(*supply);
      return true;
    });
  };
  for (Reading* reading : order) {
    if (end_requested() != ProgramEnd::kNone) {
      break;  // a camera held by another application ends the program: no further camera is opened
    }
    const NewCamera& listed = *reading->listed;
    veCam* camera = reading->camera;
    reading->done = true;
    finish_on(UsbRootHubOf(listed.location));
    // The camera's reads share one opening of its USB3 device.
    auto turn = std::make_unique<CameraTurn>(services_, listed.instance);
    if (!ReadCameraParameters(*camera)) {
      char text[kPathCapacity] = {};
      if (api.veGetDeviceInfoString(listed.index, "device_name", text, kPathCapacity) == kVeOk &&
          text[0] != '\0') {
        text[kPathCapacity - 1] = '\0';
        camera->SetParamValue(prop::kModelName, text);
        camera->SetParamValue(prop::kCameraFamily, std::string(text).substr(0, 2));
      }
      char path[kPathCapacity] = {};
      if (api.veGetDeviceInfoString(listed.index, "device_inst_path", path, kPathCapacity) == kVeOk) {
        path[kPathCapacity - 1] = '\0';
        camera->SetDevicePath(path);
      }
      // Versions that could not be read because this user may not open the camera say nothing about
      // its firmware.
      if (camera->HostAccess().issue == 0) {
        MarkFirmwareOutdated(*camera);
      }
    }
    if (std::unique_ptr<PendingSupply> supply = StartSupplyReading(*camera)) {
      supply->turn = std::move(turn);
      pending.push_back(std::move(supply));
    }
  }
  finish_on("");
  // Cameras the cycle stopped before are not listed.
  for (const Reading& reading : readings) {
    if (!reading.done) {
      reading.camera->ClearParams();
      reading.camera->state = kStateFree;
    }
  }
}

bool veCam_Controller::IsSiblingProgramRunning() {
  if (!sibling_check_enabled_) {
    return false;
  }
  int error = 0;
  const auto running = ports_.processes->ListProcessNames(&error);
  if (!running) {
    Log("EnumProcesses ERROR: failed with error code %d\n", error);
    return false;
  }
  for (const std::string& name : *running) {
    for (const char* listed : kSiblingPrograms) {
      if (name == listed || name == WithoutExe(listed)) {
        ports_.prompts->MessageBox("Camera already opened",
                                   Format("Please close %s in order to use Ostrel.\nOstrel will now close.",
                                          WithoutExe(listed).c_str()),
                                   PromptIcon::kWarning, PromptButtons::kOk);
        return true;
      }
    }
  }
  return false;
}

veCam* veCam_Controller::FindCameraByParam(const char* name, const std::string& value) {
  for (veCam& camera : cameras.records) {
    if (camera.HasParam(name) && camera.GetParam(name) == value) {
      return &camera;
    }
  }
  return nullptr;
}

veCam* veCam_Controller::FindCameraByLocPath(const std::string& path) {
  return path.empty() ? nullptr : FindCameraByParam(prop::kDeviceLocPath, path);
}

veCam* veCam_Controller::FindCameraByInstPath(const std::string& path) {
  return path.empty() ? nullptr : FindCameraByParam(prop::kDevicePath, path);
}

veCam* veCam_Controller::FindCameraByOrderId(const std::string& order_id) {
  return FindCameraByParam(prop::kOrderId, order_id);
}

veCam* veCam_Controller::FindCameraBySerial(const std::string& serial) {
  for (veCam& camera : cameras.records) {
    if (camera.HasParam(prop::kSerialNumber) && camera.GetSerialNumber() == serial) {
      return &camera;
    }
  }
  return nullptr;
}

veCam* veCam_Controller::GetFreeCamera() {
  for (veCam& camera : cameras.records) {
    if (camera.state == kStateFree) {
      return &camera;
    }
  }
  return nullptr;
}

void veCam_Controller::ClearAllCameras() {
  for (veCam& camera : cameras.records) {
    camera.ClearParams();
    camera.state = kStateFree;
  }
}

bool veCam_Controller::ResetCamera(veCam* camera) {
  if (camera == nullptr) {
    return false;
  }
  try {
    const CameraFamily* family = camera->Facts().family;
    services_.ResetUsb3Camera(camera->GetSerialNumber(), family != nullptr && family->usb3_camera_type_1);
    return true;
  } catch (const Error& error) {
    Log("Error during camera reset: %s\n", error.what());
    return false;
  }
}

void veCam_Controller::SetProxy(const std::string& server, const std::string& user,
                                const std::string& password) {
  const MutexLock lock(proxy_mutex_);
  proxy_.enabled = true;
  proxy_.server = server;
  proxy_.user = user;
  proxy_.password = password;
}

ProxySettings veCam_Controller::GetProxy() const {
  const MutexLock lock(proxy_mutex_);
  return proxy_;
}

void veCam_Controller::MarkFirmwareOutdated(veCam& camera) {
  if (camera.CopySteps().empty()) {
    services_.ParseFirmwareDefinitions(camera);
  }
  const std::string serial = camera.GetSerialNumber();
  for (const ProgrammingStep& step : camera.CopySteps()) {
    issues.NewPublicIssue(issue_id::kFirmwareOutOfDate, kIssueWarning, serial.c_str(),
                          step.ostrel_par.c_str(), "");
  }
}

void veCam_Controller::LogApiError(const char* label, int status) {
  ostrel::LogApiError(ports_.debug, label, status);
}

}  // namespace ostrel
