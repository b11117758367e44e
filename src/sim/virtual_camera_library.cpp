#include "sim/virtual_camera_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/settings.h"
#include "sim/virtual_fx3.h"

namespace ostrel::sim {

namespace {

constexpr int kInvalidArguments = 11;
constexpr int kTimeout = 10;
constexpr int kCameraContextError = 20;
constexpr int kAcquisitionAlreadyStarted = 41;
constexpr int kAcquisitionStopped = 45;
constexpr int kWrongParameterValue = 101;
constexpr int kBufferTooSmall = 105;

constexpr int kFfsSelectorInvalid = 112;
constexpr int kFfsFileNotFound = 113;
constexpr int kValueCannotBeSet = 114;
// Progress is reported at steps 0 to 4, so the routine is called five times: 0, 25, 50, 75 and
// 100.
constexpr int kFfsProgressSteps = 4;

// Values of image_correction_selector that get special treatment on cameras with defects: with 2,
// reading image_correction_value gives the count for the chosen defect type; with 3, writing it
// chooses that type.
constexpr int kSelectorCountByType = 2;
constexpr int kSelectorDefectType = 3;

// The first parameter of that name wins; null when there is none. The pointer goes into
// camera.params, so don't keep it across an insertion there.
SimParam* FindWritable(SimCamera& camera, const std::string& name) {
  for (SimParam& param : camera.params) {
    if (param.name == name) {
      return &param;
    }
  }
  return nullptr;
}

bool IsFpgaFile(const std::string& file) {
  return file == "File_FW_FPGA1" || file == "File_FW_FPGA2";
}

// An FPGA image written into the flash file system states its version as the USB3 cameras' images do
// ("VLMV" and the version word 12 bytes in, least significant byte first): the camera then reports it,
// major.minor as the product data writes it. Images without a stamp leave the version as it was.
void TakeFpgaVersion(SimCamera& camera, const std::string& file, const std::vector<std::uint8_t>& bytes) {
  // The highest byte read below is at + 5, hence the minimum size of at + 6; a shorter file counts
  // as one without a stamp.
  constexpr std::uint32_t at = VirtualFx3::kVersionStampOffset;
  if (!IsFpgaFile(file) || bytes.size() < at + 6 ||
      !std::equal(VirtualFx3::kVersionStamp.begin(), VirtualFx3::kVersionStamp.end(), bytes.begin() + at)) {
    return;
  }
  // The version word's bytes are the digits in hex, as the controllers report them: 0x0214 is 2.14.
  char text[16];
  // The major part has no leading zero and the minor part has two digits: bytes 05 01 in the file
  // give "1.05".
  std::snprintf(text, sizeof text, "%x.%02x", bytes[at + 5], bytes[at + 4]);
  // Only the text of an existing parameter changes, so a failure status the scenario gave it still
  // applies to later reads.
  if (SimParam* param = FindWritable(camera, "version_fpga1")) {
    param->text = text;
  } else {
    camera.params.push_back(SimParam{"version_fpga1", false, text, 0, 0});
  }
}

// The failure status the scenario gives a parameter, or 0.
int ScenarioStatus(const SimCamera& camera, const char* name) {
  const SimParam* param = camera.FindParam(name);
  return param != nullptr ? param->status : 0;
}

// The fallback also stands in for a parameter that is held as text or that the scenario makes
// fail, so callers get a usable number in each case.
int ParamInt(const SimCamera& camera, const char* name, int fallback) {
  const SimParam* param = camera.FindParam(name);
  return param != nullptr && param->is_int && param->status == 0 ? static_cast<int>(param->value) : fallback;
}

}  // namespace

// An entry for the whole library goes before the camera's own, even when its value is 0: such an
// entry hides the camera's error for that call. Pass a null camera where none is known yet; then
// only the library's entries count.
int VirtualCameraLibrary::InjectedError(const char* call, const SimCamera* camera) const {
  const auto& library = world_.scenario().library_errors;
  if (const auto it = library.find(call); it != library.end()) {
    return it->second;
  }
  if (camera != nullptr) {
    if (const auto it = camera->call_errors.find(call); it != camera->call_errors.end()) {
      return it->second;
    }
  }
  return 0;
}

// Null means the handle was never given out, was closed, or belongs to a camera that has left the
// world. The pointer is good only while the lock is held and the entry stays in open_; look it up
// again after any unlock.
VirtualCameraLibrary::OpenCamera* VirtualCameraLibrary::Find(VeHandle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) {
    return nullptr;
  }
  if (world_.CameraByUid(it->second.camera) == nullptr) {
    open_.erase(it);  // the camera was unplugged: its handle is gone with it
    return nullptr;
  }
  return &it->second;
}

// The camera is dereferenced unchecked, so call this only after Find has succeeded under the same
// hold of the lock.
SimCamera& VirtualCameraLibrary::CameraOf(const OpenCamera& open) {
  return *world_.CameraByUid(open.camera);
}

int VirtualCameraLibrary::LibrarySetting(const std::string& name, int fallback) const {
  const MutexLock lock(world_.mutex());
  const auto it = library_settings_.find(name);
  return it == library_settings_.end() ? fallback : it->second;
}

int VirtualCameraLibrary::veGetNumberDevices(std::uint32_t* count) {
  const MutexLock lock(world_.mutex());
  if (count == nullptr) {
    return kInvalidArguments;
  }
  if (const int error = InjectedError("veGetNumberDevices", nullptr)) {
    *count = 0;
    return error;
  }
  *count = static_cast<std::uint32_t>(Listed().size());
  return kVeOk;
}

std::string VirtualCameraLibrary::LoadProblem() const {
  const MutexLock lock(world_.mutex());
  return world_.scenario().library_load_problem;
}

std::vector<std::size_t> VirtualCameraLibrary::Listed() const {
  std::vector<std::size_t> listed;
  if (!world_.scenario().library_load_problem.empty()) {
    return listed;  // a library that could not be loaded lists nothing
  }
  const auto& cameras = world_.scenario().cameras;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const std::shared_ptr<VirtualFx3>& fx3 = cameras[i].fx3_device;
    const bool away = cameras[i].away_until > std::chrono::steady_clock::now();
    if (!away && (!fx3 || (fx3->Enumerate() && !fx3->in_boot_loader()))) {
      listed.push_back(i);
    }
  }
  return listed;
}

// Checks run in order: arguments, existence, the scenario's status, type, then room. The buffer is
// written only on success.
int VirtualCameraLibrary::ReadText(const SimCamera& camera, const char* name, char* buffer,
                                   std::uint32_t size) const {
  if (name == nullptr || buffer == nullptr) {
    return kInvalidArguments;
  }
  const SimParam* param = camera.FindParam(name);
  if (param == nullptr) {
    return kVeUnknownParameter;
  }
  if (param->status != 0) {
    return param->status;
  }
  if (param->is_int) {
    return kVeWrongParameterType;
  }
  std::string text = param->text;
  // A USB3 camera's protocol is the mode its firmware started in, once its flash says (a switch writes it).
  if (std::strcmp(name, "device_type") == 0 && camera.fx3_device && (text == "U3V" || text == "VEL")) {
    if (const std::optional<bool> u3v = camera.fx3_device->u3v_mode()) {
      text = *u3v ? "U3V" : "VEL";
    }
  }
  // The size must include the terminating zero: "U3V" needs 4 bytes. A text that doesn't fit is
  // refused whole, not cut.
  if (text.size() + 1 > size) {
    return kBufferTooSmall;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return kVeOk;
}

int VirtualCameraLibrary::veGetDeviceInfo(std::uint32_t index, const char* name, char* buffer,
                                          std::uint32_t* size, int* type) {
  const MutexLock lock(world_.mutex());
  const std::vector<std::size_t> listed = Listed();
  if (index >= listed.size() || size == nullptr) {
    return kInvalidArguments;
  }
  const SimCamera& camera = world_.cameras()[listed[index]];
  if (const int error = InjectedError("veGetDeviceInfo", &camera)) {
    return error;
  }
  const int status = ReadText(camera, name, buffer, *size);
  if (status == kVeOk) {
    *size = static_cast<std::uint32_t>(std::strlen(buffer) + 1);
    if (type != nullptr) {
      *type = kVeInfoTypeString;
    }
  }
  return status;
}

int VirtualCameraLibrary::veGetDeviceInfoString(std::uint32_t index, const char* name, char* buffer,
                                                std::uint32_t size) {
  const MutexLock lock(world_.mutex());
  const std::vector<std::size_t> listed = Listed();
  if (index >= listed.size()) {
    return kInvalidArguments;
  }
  const SimCamera& camera = world_.cameras()[listed[index]];
  if (const int error = InjectedError("veGetDeviceInfoString", &camera)) {
    return error;
  }
  return ReadText(camera, name, buffer, size);
}

// Returns a position in the scenario's camera list, not an index into Listed(), or -1. Only listed
// cameras are searched and the first match wins.
int VirtualCameraLibrary::FindCamera(int selector, const std::string& text) const {
  const char* key = selector == kVeOpenByLocationPath   ? "device_loc_path"
                    : selector == kVeOpenByInstancePath ? "device_inst_path"
                    : selector == kVeOpenBySerial       ? "device_sn"
                                                        : nullptr;
  // An empty text matches nothing, even a camera whose own property is empty.
  if (key == nullptr || text.empty()) {
    return -1;
  }
  const auto& cameras = world_.scenario().cameras;
  for (const std::size_t i : Listed()) {
    if (cameras[i].Text(key) == text) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Takes a position in the scenario's camera list, so callers translate a list index first. The
// same camera can be opened more than once, each time with a handle and state of its own.
int VirtualCameraLibrary::Open(std::size_t camera, VeHandle* handle) {
  const SimCamera& sim = world_.cameras()[camera];
  if (sim.open_status != 0) {
    return sim.open_status;
  }
  if (sim.usb_access_error != 0) {
    return kCameraContextError;  // the library cannot open a device node this user may not use
  }
  // The counter only moves forward, so a closed handle does not come to mean the camera opened
  // next.
  const VeHandle opened = next_handle_++;
  OpenCamera state;
  // The uid is kept, not a position or pointer, so that Find can tell when the camera has gone.
  state.camera = sim.uid;
  open_.emplace(opened, std::move(state));
  *handle = opened;
  return kVeOk;
}

int VirtualCameraLibrary::veOpenDeviceBy(int selector, const char* text, VeHandle* handle) {
  const MutexLock lock(world_.mutex());
  if (handle == nullptr || text == nullptr) {
    return kInvalidArguments;
  }
  *handle = 0;
  const int camera = FindCamera(selector, text);
  const SimCamera* sim = camera >= 0 ? &world_.cameras()[static_cast<std::size_t>(camera)] : nullptr;
  if (const int error = InjectedError("veOpenDeviceBy", sim)) {
    return error;
  }
  return sim == nullptr ? kVeNoDevicesFound : Open(static_cast<std::size_t>(camera), handle);
}

int VirtualCameraLibrary::veOpenDevice(std::uint32_t index, VeHandle* handle) {
  const MutexLock lock(world_.mutex());
  if (handle == nullptr) {
    return kInvalidArguments;
  }
  *handle = 0;
  const std::vector<std::size_t> listed = Listed();
  if (index >= listed.size()) {
    return kVeNoDevicesFound;
  }
  if (const int error = InjectedError("veOpenDevice", &world_.cameras()[listed[index]])) {
    return error;
  }
  return Open(listed[index], handle);
}

int VirtualCameraLibrary::veCloseDevice(VeHandle handle) {
  const MutexLock lock(world_.mutex());
  OpenCamera* open = Find(handle);
  if (open == nullptr) {
    return kVeInvalidHandle;
  }
  if (const int error = InjectedError("veCloseDevice", &CameraOf(*open))) {
    return error;
  }
  open_.erase(handle);
  return kVeOk;
}

int VirtualCameraLibrary::veGetParamString(VeHandle handle, const char* name, char* buffer,
                                           std::uint32_t size) {
  const MutexLock lock(world_.mutex());
  OpenCamera* open = Find(handle);
  if (open == nullptr) {
    return kVeInvalidHandle;
  }
  const SimCamera& camera = CameraOf(*open);
  if (const int error = InjectedError("veGetParamString", &camera)) {
    return error;
  }
  if (name != nullptr && std::strcmp(name, "read_file_ffs") == 0 && ScenarioStatus(camera, name) == 0) {
    return ReadFfs(*open, camera, buffer, size);
  }
  return ReadText(camera, name, buffer, size);
}

// The key is checked before the file name, so a handle lacking both gets kValueCannotBeSet. A key
// that was never set fails as a wrong one does.
int VirtualCameraLibrary::CheckFfsAccess(const OpenCamera& open) const {
  if (!open.ffs_key || *open.ffs_key != Hex32Setting(settings::kFfsAccessKey)) {
    return kValueCannotBeSet;  // the flash file system stays shut without the right key
  }
  return open.ffs_file.empty() ? kFfsSelectorInvalid : kVeOk;
}

// Fills the whole buffer and reports no length: a 100-byte file read with size 256 gives its bytes
// and 156 zeros, and with size 64 its first 64 bytes, also with kVeOk. The content is binary and
// gets no terminator of its own.
int VirtualCameraLibrary::ReadFfs(const OpenCamera& open, const SimCamera& camera, char* buffer,
                                  std::uint32_t size) const {
  if (const int error = CheckFfsAccess(open)) {
    return error;
  }
  const auto file = camera.ffs_files.find(open.ffs_file);
  if (file == camera.ffs_files.end()) {
    return kFfsFileNotFound;
  }
  if (buffer == nullptr && size > 0) {
    return kInvalidArguments;
  }
  // The file's bytes, and zeros past its end.
  const std::size_t n = std::min<std::size_t>(size, file->second.size());
  std::copy_n(file->second.begin(), n, reinterpret_cast<std::uint8_t*>(buffer));
  std::fill(buffer + n, buffer + size, '\0');
  return kVeOk;
}

std::size_t VirtualCameraLibrary::OpenHandles() const {
  const MutexLock lock(world_.mutex());
  return open_.size();
}

int VirtualCameraLibrary::veSetParamString(VeHandle handle, const char* name, const char* text,
                                           std::uint32_t length) {
  const MutexLock lock(world_.mutex());
  if (name == nullptr || text == nullptr) {
    return kInvalidArguments;
  }
  if (handle == 0) {
    return kVeOk;
  }
  OpenCamera* open = Find(handle);
  if (open == nullptr) {
    return kVeInvalidHandle;
  }
  SimCamera& camera = CameraOf(*open);
  if (const int error = InjectedError("veSetParamString", &camera)) {
    return error;
  }
  if (std::strcmp(name, "api_progress_callback") == 0) {
    open->progress = reinterpret_cast<VeProgressRoutine>(reinterpret_cast<std::uintptr_t>(text));
    return kVeOk;
  }
  if (std::strcmp(name, "ffs_file_name") == 0) {
    open->ffs_file.assign(text, strnlen(text, length));
    return kVeOk;
  }
  if (std::strcmp(name, "write_file_ffs") == 0 && ScenarioStatus(camera, name) == 0) {
    if (const int error = CheckFfsAccess(*open)) {
      return error;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    camera.ffs_files[open->ffs_file].assign(bytes, bytes + length);
    TakeFpgaVersion(camera, open->ffs_file, camera.ffs_files[open->ffs_file]);
    if (IsFpgaFile(open->ffs_file) && camera.fpga_reload_away_ms != 0) {
      // The camera reloads its FPGA: it leaves the list for its time.
      camera.away_until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(camera.fpga_reload_away_ms);
    }
    // The caller's progress routine runs without the world's lock, as the library's own thread would.
    const VeProgressRoutine progress = open->progress;
    const MutexUnlock unlocked(world_.mutex());
    if (progress != nullptr) {
      for (int step = 0; step <= kFfsProgressSteps; ++step) {
        progress(step * 100 / kFfsProgressSteps);
      }
    }
    return kVeOk;
  }
  SimParam* param = FindWritable(camera, name);
  if (param == nullptr) {
    camera.params.push_back(SimParam{name, false, {}, 0, 0});
    param = &camera.params.back();
  }
  if (param->status != 0) {
    return param->status;
  }
  if (param->is_int) {
    return kVeWrongParameterType;
  }
  param->text.assign(text, strnlen(text, length));
  return kVeOk;
}

int VirtualCameraLibrary::veGetParamInt(VeHandle handle, const char* name, int* value) {
  const MutexLock lock(world_.mutex());
  if (name == nullptr || value == nullptr) {
    return kInvalidArguments;
  }
  if (handle == 0) {
    const auto it = library_settings_.find(name);
    if (it == library_settings_.end()) {
      return kVeUnknownParameter;
    }
    *value = it->second;
    return kVeOk;
  }
  OpenCamera* open = Find(handle);
  if (open == nullptr) {
    return kVeInvalidHandle;
  }
  const SimCamera& camera = CameraOf(*open);
  if (const int error = InjectedError("veGetParamInt", &camera)) {
    return error;
  }
  if (std::strcmp(name, "image_correction_value") == 0 && open->selector == kSelectorCountByType &&
      camera.has_defects) {
    *value = static_cast<int>(camera.defects[open->defect_type]);
    return kVeOk;
  }
  const SimParam* param = camera.FindParam(name);
  if (param == nullptr) {
    return kVeUnknownParameter;
  }
  if (param->status != 0) {
    return param->status;
  }
  if (!param->is_int) {
    return kVeWrongParameterType;
  }
  *value = static_cast<int>(param->value);
  return kVeOk;
}

int VirtualCameraLibrary::veSetParamInt(VeHandle handle, const char* name, int value) {
  const MutexLock lock(world_.mutex());
  if (name == nullptr) {
    return kInvalidArguments;
  }
  if (handle == 0) {
    library_settings_[name] = value;  // library-wide settings are accepted and remembered
    return kVeOk;
  }
  OpenCamera* open = Find(handle);
  if (open == nullptr) {
    return kVeInvalidHandle;
  }
  SimCamera& camera = CameraOf(*open);
  if (const int error = InjectedError("veSetParamInt", &camera)) {
    return error;
  }
  if (std::strcmp(name, "ffs_access_key") == 0) {
    open->ffs_key = static_cast<std::uint32_t>(value);
    return kVeOk;
  }
  if (camera.has_defects && std::strcmp(name, "image_correction_selector") == 0) {
    open->selector = value;
    return kVeOk;
  }
  if (camera.has_defects && std::strcmp(name, "image_correction_value") == 0 &&
      open->selector == kSelectorDefectType) {
    if (value < 0 || value > 2) {
      return kWrongParameterValue;
    }
    open->defect_type = value;
    return kVeOk;
  }
  SimParam* param = FindWritable(camera, name);
  if (param == nullptr) {
    camera.params.push_back(SimParam{name, true, {}, 0, 0});
    param = &camera.params.back();
  }
  if (param->status != 0) {
    return param->status;
  }
  if (!param->is_int) {
    return kVeWrongParameterType;
  }
  param->value = value;
  param->text = std::to_string(value);
  return kVeOk;
}

int VirtualCameraLibrary::veStartAcquisition(VeHandle handle) {
  const MutexLock lock(world_.mutex());
  OpenCamera* open = Find(handle);
  if (open == nullptr) {
    return kVeInvalidHandle;
  }
  const SimCamera& camera = CameraOf(*open);
  if (const int error = InjectedError("veStartAcquisition", &camera)) {
    return error;
  }
  if (open->streaming) {
    return kAcquisitionAlreadyStarted;
  }
  const int format = ParamInt(camera, "imgdataformat", 5);
  const auto bytes = static_cast<std::size_t>(VeBytesPerPixel(static_cast<std::uint32_t>(format)));
  open->pixels.assign(bytes * static_cast<std::size_t>(ParamInt(camera, "width", 64)) *
                          static_cast<std::size_t>(ParamInt(camera, "height", 48)),
                      0);
  open->streaming = true;
  open->delivered = 0;
  open->next_frame = 1;
  open->next_event = 0;
  open->started = std::chrono::steady_clock::now();
  return kVeOk;
}

int VirtualCameraLibrary::veStopAcquisition(VeHandle handle) {
  const MutexLock lock(world_.mutex());
  OpenCamera* open = Find(handle);
  if (open == nullptr) {
    return kVeInvalidHandle;
  }
  if (const int error = InjectedError("veStopAcquisition", &CameraOf(*open))) {
    return error;
  }
  open->streaming = false;
  return kVeOk;
}

int VirtualCameraLibrary::veGetImage(VeHandle handle, std::uint32_t timeout_ms, VeImage* image) {
  const MutexLock lock(world_.mutex());
  OpenCamera* open = Find(handle);
  if (open == nullptr) {
    return kVeInvalidHandle;
  }
  const SimCamera& camera = CameraOf(*open);
  if (const int error = InjectedError("veGetImage", &camera)) {
    return error;
  }
  if (image == nullptr || image->size != kVeImageRecordSize) {
    return kInvalidArguments;
  }
  if (!open->streaming) {
    return kAcquisitionStopped;
  }

  // Events due after this many delivered images.
  bool time_out = false;
  const auto& events = camera.stream.events;
  while (open->next_event < events.size() && events[open->next_event].after == open->delivered) {
    const StreamEvent& event = events[open->next_event++];
    if (event.kind == StreamEvent::Kind::kGap) {
      open->next_frame += event.lost;
    } else if (event.kind == StreamEvent::Kind::kRestart) {
      open->next_frame = 1;
    } else {
      time_out = true;
      break;
    }
  }
  // The camera sends at its rate; wait without holding the world so other calls go on.
  const auto due = time_out ? std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)
                            : open->started + std::chrono::microseconds(1000000ull * (open->delivered + 1) /
                                                                        camera.stream.rate);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  {
    const MutexUnlock unlocked(world_.mutex());
    std::this_thread::sleep_until(std::min(due, deadline));
  }
  open = Find(handle);
  if (open == nullptr || !open->streaming) {
    return kAcquisitionStopped;
  }
  if (time_out || due > deadline) {
    return kTimeout;
  }
  const SimCamera& now = CameraOf(*open);
  image->format = static_cast<std::uint32_t>(ParamInt(now, "imgdataformat", 5));
  image->width = static_cast<std::uint32_t>(ParamInt(now, "width", 64));
  image->height = static_cast<std::uint32_t>(ParamInt(now, "height", 48));
  image->padding_x = 0;
  image->bits = static_cast<std::uint32_t>(ParamInt(now, "sensor_bit_depth:max", 8));
  image->frame_number = open->next_frame++;
  image->timestamp_us = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - open->started)
          .count());
  image->buffer = open->pixels.data();
  image->buffer_size = open->pixels.size();
  ++open->delivered;
  return kVeOk;
}

}  // namespace ostrel::sim
