#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera_library.h"
#include "sim/world.h"

namespace ostrel::sim {

// The camera library of the simulated world: the 13 calls answered from the world's cameras with the
// statuses callers rely on (16 and 57 for a held camera, 100 for an unknown parameter, 103 for the wrong
// parameter type, injected failures), library-wide settings, written values that persist, the defect
// count selector protocol, and image streaming with running frame numbers, gaps, restarts and time-outs.
class VirtualCameraLibrary : public CameraLibrary {
 public:
  explicit VirtualCameraLibrary(SimWorld& world) : world_(world) {}

  int veGetNumberDevices(std::uint32_t* count) override;
  std::string LoadProblem() const override;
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

  // The library-wide value last set with handle 0, or `fallback`.
  int LibrarySetting(const std::string& name, int fallback) const;
  // Handles open now: a handle the program forgot to close stays counted.
  std::size_t OpenHandles() const;

 private:
  struct OpenCamera {
    std::uint32_t camera = 0;  // uid
    int selector = 0;          // image_correction_selector
    int defect_type = 0;       // chosen with selector 3
    bool streaming = false;
    std::uint32_t delivered = 0;
    std::uint32_t next_frame = 1;
    std::size_t next_event = 0;
    std::chrono::steady_clock::time_point started;
    std::vector<std::uint8_t> pixels;
    std::optional<std::uint32_t> ffs_key;  // the flash file system's access key as set on this handle
    std::string ffs_file;
    VeProgressRoutine progress = nullptr;
  };

  // The status of an injected failure of `call` (library-wide, or on that camera), or 0.
  int InjectedError(const char* call, const SimCamera* camera) const REQUIRES(world_.mutex());
  int FindCamera(int selector, const std::string& text) const REQUIRES(world_.mutex());
  // The world's cameras the camera driver sees, by their place in the world: a camera whose USB3
  // controller runs its boot loader, or is away after a reset, is not among them.
  std::vector<std::size_t> Listed() const REQUIRES(world_.mutex());
  // The open camera of a handle; null for an unknown handle or an unplugged camera.
  OpenCamera* Find(VeHandle handle) REQUIRES(world_.mutex());
  SimCamera& CameraOf(const OpenCamera& open) REQUIRES(world_.mutex());
  int ReadText(const SimCamera& camera, const char* name, char* buffer, std::uint32_t size) const
      REQUIRES(world_.mutex());
  int Open(std::size_t camera, VeHandle* handle) REQUIRES(world_.mutex());
  // The flash file system behind "write_file_ffs" and "read_file_ffs": the handle's key must be the
  // setting's, and a file must be named.
  int CheckFfsAccess(const OpenCamera& open) const REQUIRES(world_.mutex());
  int ReadFfs(const OpenCamera& open, const SimCamera& camera, char* buffer, std::uint32_t size) const
      REQUIRES(world_.mutex());

  SimWorld& world_;
  std::map<VeHandle, OpenCamera> open_ GUARDED_BY(world_.mutex());
  std::map<std::string, int> library_settings_ GUARDED_BY(world_.mutex());
  VeHandle next_handle_ GUARDED_BY(world_.mutex()) = 0x100;
};

}  // namespace ostrel::sim
