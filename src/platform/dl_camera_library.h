#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/camera_library.h"
#include "platform/registry.h"

namespace ostrel {

// The camera library loaded from a shared object at run time, from the first of its places that holds a
// usable one. For each file that cannot be loaded, or lacks one of the 13 entry points, one line says so
// on standard output; when none can, the library answers as one with no camera connected: a count of 0
// and status 56 ("No Devices Found") for every other call, and its load problem names every place.
// Where the camera library is looked for, in order: the file the setting names when it is set, the
// software package's install folder from the registry (its lib/ folder), and the loader's own path.
std::vector<std::string> CameraLibraryPlaces(Registry& registry);

class DlCameraLibrary : public CameraLibrary {
 public:
  explicit DlCameraLibrary(const std::string& file) : DlCameraLibrary(std::vector<std::string>{file}) {}
  explicit DlCameraLibrary(const std::vector<std::string>& places);
  ~DlCameraLibrary() override;
  DlCameraLibrary(const DlCameraLibrary&) = delete;
  DlCameraLibrary& operator=(const DlCameraLibrary&) = delete;

  bool loaded() const;
  std::string LoadProblem() const override { return problem_; }

  int veGetNumberDevices(std::uint32_t* count) override;
  int veGetDeviceInfo(std::uint32_t index, const char* name, char* buffer, std::uint32_t* size,
                      int* type) override;
  int veGetDeviceInfoString(std::uint32_t index, const char* name, char* buffer, std::uint32_t size) override;
  int veOpenDeviceBy(int selector, const char* text, VeHandle* handle) override;
  int veOpenDevice(std::uint32_t index, VeHandle* handle) override;
  int veCloseDevice(VeHandle handle) override;
  int veGetParamString(VeHandle handle, const char* name, char* buffer, std::uint32_t size) override;
  int veSetParamString(VeHandle handle, const char* name, const char* text, std::uint32_t length) override;
  int veGetParamInt(VeHandle handle, const char* name, int* value) override;
  int veSetParamInt(VeHandle handle, const char* name, int value) override;
  int veStartAcquisition(VeHandle handle) override;
  int veStopAcquisition(VeHandle handle) override;
  int veGetImage(VeHandle handle, std::uint32_t timeout_ms, VeImage* image) override;

 private:
  // Loads one file; false with the reason otherwise.
  bool Load(const std::string& file, std::string* problem);

  std::string problem_;
  struct Entries;
  std::unique_ptr<Entries> entries_;  // null when the library is not loaded
};

}  // namespace ostrel
