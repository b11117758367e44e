/*
 * Finds a camera shared library at run time and puts its C entry points behind the CameraLibrary
 * interface. CameraLibraryPlaces builds the ordered candidates, the constructor tries them with
 * Load until one succeeds, and Load keeps a file only when all its entry points resolve. The
 * outcome is held in entries_, which is set at most once, during construction, and tested by every
 * forwarded call. With entries_ null the calls answer by themselves, so callers need no separate
 * path for a machine without the library.
 */
#include "platform/dl_camera_library.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/settings.h"
#include "platform/veapi_abi.h"
#include "util/fixed_text.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// Lets unique_ptr own a dlopen handle. unique_ptr skips its deleter for a null pointer, so dlclose
// is not reached after a failed dlopen.
struct DlCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

// Looks one symbol up and casts it to the function type that `out` points to. The cast checks
// nothing: the typedef must match the library's real signature.
template <typename Fn>
bool Resolve(void* library, const char* name, Fn* out, std::string* missing) {
  *out = reinterpret_cast<Fn>(dlsym(library, name));
  // Keeps the first absent name and no later one: if veOpenDevice and veGetImage are both absent,
  // `missing` ends as "veOpenDevice".
  if (*out == nullptr && missing->empty()) {
    *missing = name;
  }
  return *out != nullptr;
}

}  // namespace

// The handle sits beside the pointers taken from it because they are valid only while the library
// stays loaded; destroying an Entries unloads it.
struct DlCameraLibrary::Entries {
  std::unique_ptr<void, DlCloser> library;
  veGetNumberDevices_fn get_number_devices = nullptr;
  veGetDeviceInfo_fn get_device_info = nullptr;
  veGetDeviceInfoString_fn get_device_info_string = nullptr;
  veOpenDeviceBy_fn open_device_by = nullptr;
  veOpenDevice_fn open_device = nullptr;
  veCloseDevice_fn close_device = nullptr;
  veGetParamString_fn get_param_string = nullptr;
  veSetParamString_fn set_param_string = nullptr;
  veGetParamInt_fn get_param_int = nullptr;
  veSetParamInt_fn set_param_int = nullptr;
  veStartAcquisition_fn start_acquisition = nullptr;
  veStopAcquisition_fn stop_acquisition = nullptr;
  veGetImage_fn get_image = nullptr;
};

// Lists candidates without checking that they exist; Load finds that out. The last place is added
// unconditionally, so the list is never empty.
std::vector<std::string> CameraLibraryPlaces(Registry& registry) {
  std::vector<std::string> places;
  const char* chosen = std::getenv(settings::kCameraLibrary.name);
  // A variable set to an empty text counts as not set.
  if (chosen != nullptr && chosen[0] != '\0') {
    places.push_back(chosen);
  }
  const std::optional<std::string> folder = registry.ReadString(kPackageFolderKey, kPackageFolderValue);
  if (folder && !folder->empty()) {
    // A folder of "/opt/cam" gives "/opt/cam/lib/" plus the default file name; a folder text
    // longer than 519 characters is cut to that length first.
    places.push_back(folder->substr(0, 519) + "/lib/" + settings::kCameraLibrary.default_value);
  }
  places.push_back(settings::kCameraLibrary.default_value);
  return places;
}

// Failures gather in problem_, one per line in the order tried. A later success clears them, so
// LoadProblem is empty for a library that loaded at its second or third place.
DlCameraLibrary::DlCameraLibrary(const std::vector<std::string>& places) {
  for (const std::string& file : places) {
    std::string problem;
    if (Load(file, &problem)) {
      problem_.clear();
      return;
    }
    problem_ += (problem_.empty() ? "" : "\n") + problem;
  }
}

// Changes entries_ only at the very end, so a failed attempt leaves nothing behind for the next
// place. The local unique_ptr unloads the file on the early return for a missing entry point.
bool DlCameraLibrary::Load(const std::string& file, std::string* problem) {
  // RTLD_NOW makes unresolved symbols fail here, where the next place can still be tried, rather
  // than at a first call. RTLD_LOCAL keeps the library's symbols from resolving those of libraries
  // loaded later.
  std::unique_ptr<void, DlCloser> library(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
  // A bare name is looked for in the system's library path, a path as it stands. The loader's reason tells
  // a missing file from one that exists but is no library for this machine.
  const std::string where = file.find('/') == std::string::npos ? " in the library path" : "";
  if (!library) {
    // dlerror clears its message when read, so it is called once and the text is used for both the
    // log and the problem.
    const char* reason = dlerror();
    Log("Camera library %s could not be loaded (%s); no camera can be listed\n", file.c_str(),
        reason != nullptr ? reason : "unknown reason");
    *problem = Format("The camera library %s could not be loaded%s (%s)", file.c_str(), where.c_str(),
                      reason != nullptr ? reason : "unknown reason");
    return false;
  }
  auto entries = std::make_unique<Entries>();
  std::string missing;
  void* h = library.get();
  // The results of these calls are not looked at; `missing` carries the verdict for the whole
  // group and is tested once below.
  Resolve(h, "veGetNumberDevices", &entries->get_number_devices, &missing);
  Resolve(h, "veGetDeviceInfo", &entries->get_device_info, &missing);
  Resolve(h, "veGetDeviceInfoString", &entries->get_device_info_string, &missing);
  Resolve(h, "veOpenDeviceBy", &entries->open_device_by, &missing);
  Resolve(h, "veOpenDevice", &entries->open_device, &missing);
  Resolve(h, "veCloseDevice", &entries->close_device, &missing);
  Resolve(h, "veGetParamString", &entries->get_param_string, &missing);
  Resolve(h, "veSetParamString", &entries->set_param_string, &missing);
  Resolve(h, "veGetParamInt", &entries->get_param_int, &missing);
  Resolve(h, "veSetParamInt", &entries->set_param_int, &missing);
  Resolve(h, "veStartAcquisition", &entries->start_acquisition, &missing);
  Resolve(h, "veStopAcquisition", &entries->stop_acquisition, &missing);
  Resolve(h, "veGetImage", &entries->get_image, &missing);
  if (!missing.empty()) {
    Log("Camera library %s could not be loaded (entry point %s is missing); no camera can be listed\n",
        file.c_str(), missing.c_str());
    *problem = Format("The camera library %s could not be used (entry point %s is missing)", file.c_str(),
                      missing.c_str());
    return false;
  }
  // The handle moves in with the pointers, so from here on the library lives as long as entries_.
  entries->library = std::move(library);
  entries_ = std::move(entries);
  return true;
}

// Defined here because unique_ptr needs the complete Entries type to destroy it, and the header
// only declares that type.
DlCameraLibrary::~DlCameraLibrary() = default;

bool DlCameraLibrary::loaded() const {
  return entries_ != nullptr;
}

// Without a library this succeeds with a count of 0, so a loop over the devices runs zero times
// instead of meeting an error. A null `count` is accepted in that case; otherwise it is passed on
// as given.
int DlCameraLibrary::veGetNumberDevices(std::uint32_t* count) {
  if (!entries_) {
    if (count != nullptr) {
      *count = 0;
    }
    return kVeOk;
  }
  return entries_->get_number_devices(count);
}

// Like the calls below, this leaves its output arguments untouched when no library is loaded, so
// the status must be checked before they are read.
int DlCameraLibrary::veGetDeviceInfo(std::uint32_t index, const char* name, char* buffer, std::uint32_t* size,
                                     int* type) {
  return entries_ ? entries_->get_device_info(index, name, buffer, size, type) : kVeNoDevicesFound;
}

int DlCameraLibrary::veGetDeviceInfoString(std::uint32_t index, const char* name, char* buffer,
                                           std::uint32_t size) {
  return entries_ ? entries_->get_device_info_string(index, name, buffer, size) : kVeNoDevicesFound;
}

// On the fallback status `handle` is not written; a caller must not go on to use it.
int DlCameraLibrary::veOpenDeviceBy(int selector, const char* text, VeHandle* handle) {
  return entries_ ? entries_->open_device_by(selector, text, handle) : kVeNoDevicesFound;
}

int DlCameraLibrary::veOpenDevice(std::uint32_t index, VeHandle* handle) {
  return entries_ ? entries_->open_device(index, handle) : kVeNoDevicesFound;
}

int DlCameraLibrary::veCloseDevice(VeHandle handle) {
  return entries_ ? entries_->close_device(handle) : kVeNoDevicesFound;
}

int DlCameraLibrary::veGetParamString(VeHandle handle, const char* name, char* buffer, std::uint32_t size) {
  return entries_ ? entries_->get_param_string(handle, name, buffer, size) : kVeNoDevicesFound;
}

int DlCameraLibrary::veSetParamString(VeHandle handle, const char* name, const char* text,
                                      std::uint32_t length) {
  return entries_ ? entries_->set_param_string(handle, name, text, length) : kVeNoDevicesFound;
}

int DlCameraLibrary::veGetParamInt(VeHandle handle, const char* name, int* value) {
  return entries_ ? entries_->get_param_int(handle, name, value) : kVeNoDevicesFound;
}

int DlCameraLibrary::veSetParamInt(VeHandle handle, const char* name, int value) {
  return entries_ ? entries_->set_param_int(handle, name, value) : kVeNoDevicesFound;
}

int DlCameraLibrary::veStartAcquisition(VeHandle handle) {
  return entries_ ? entries_->start_acquisition(handle) : kVeNoDevicesFound;
}

int DlCameraLibrary::veStopAcquisition(VeHandle handle) {
  return entries_ ? entries_->stop_acquisition(handle) : kVeNoDevicesFound;
}

// Without a library this returns at once and does not wait for `timeout_ms`, so a loop that
// retries on failure gets no pause from it.
int DlCameraLibrary::veGetImage(VeHandle handle, std::uint32_t timeout_ms, VeImage* image) {
  return entries_ ? entries_->get_image(handle, timeout_ms, image) : kVeNoDevicesFound;
}

}  // namespace ostrel
