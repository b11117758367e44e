#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/named_lock.h"
#include "platform/ports.h"
#include "platform/settings.h"
#include "platform/usb3_driver.h"
#include "util/fixed_text.h"

namespace ostrel {

class Usb3Session;

// What the USB3 transport reaches: the driver, the clock for its waits, the debugger output for its trace,
// within a camera's turn in the scan cycle the session that keeps its device open between reads, and the
// settings of the cameras' protocols.
struct Usb3Ports {
  Usb3Driver* driver = nullptr;
  Clock* clock = nullptr;
  DebugOutput* debug = nullptr;
  Usb3Session* session = nullptr;
  const Settings* settings = &EnvironmentSettingsOfProcess();
  // Told when a request gave up waiting for the camera's lock: another program holds the camera.
  std::function<void()> on_lock_held = nullptr;
};

// The USB3 transport's share of the program's ports: its settings are the program's, not the environment's.
Usb3Ports Usb3PortsOf(const Ports& ports, std::function<void()> on_lock_held, Usb3Session* session = nullptr);

// One open USB3 camera: its two handles, its system-wide lock and what the open learnt about it.
struct Usb3Device {
  static constexpr std::uint32_t kLockWaitMs = 5000;

  std::unique_ptr<Usb3Handle> handle;      // synchronous I/O
  std::unique_ptr<Usb3Handle> overlapped;  // acknowledgement reads only
  bool bulk_commands = false;              // requests over the bulk command channel, not endpoint 0
  bool high_speed = false;                 // USB 2.0 high speed rather than SuperSpeed
  bool boot_loader = false;                // the controller's boot loader answers, not the camera firmware
  std::shared_ptr<NamedLock> hRWMutex;
  std::uint16_t fw_version = 0;  // controller firmware: major in the high byte, minor in the low byte
  FixedText<512> device_path;
  FixedText<512> location;
  std::uint16_t mcu_request_id = 0;
  Usb3Ports ports;
  std::uint32_t lock_wait_ms = kLockWaitMs;
};

// Present interfaces of the controller maker's class plus those of the camera maker's, each up to 255.
int CountDevicesUSB30(const Usb3Ports& ports);
// The present interfaces of both classes, the controller maker's first: the order device indexes count in.
std::vector<Usb3Driver::Interface> ListDevicesUSB30(const Usb3Ports& ports);
// Opens the index-th device of both classes (the controller maker's first); null when there is none or
// it cannot be opened.
std::unique_ptr<Usb3Device> OpenDeviceUSB30(const Usb3Ports& ports, int index);
// Opens the present device with exactly this path; null when it is gone or cannot be opened. Within a
// session, the device the session keeps open is handed out instead.
std::unique_ptr<Usb3Device> OpenDeviceUSB30ByPath(const Usb3Ports& ports, const std::string& device_path);
// Opens the present devices of these paths side by side, so that their settle waits overlap: one entry per
// path, null for a path that is not present or cannot be opened.
std::vector<std::unique_ptr<Usb3Device>> OpenDevicesUSB30ByPath(const Usb3Ports& ports,
                                                                const std::vector<std::string>& device_paths);
// Closes both handles and the lock, or, within a session, gives the device back to it; an empty pointer is
// ignored.
void CloseDeviceUSB30(std::unique_ptr<Usb3Device>& device);

// Takes the device's lock (re-entrant for its holder), waiting up to 5000 ms; 0, or 1 with the log lines.
int LockResourceAccess(Usb3Device& device);
void UnlockResourceAccess(Usb3Device& device);

// Holds the device lock for a scope when asked to; ok() is false when it could not be had.
class ScopedResourceLock {
 public:
  ScopedResourceLock(Usb3Device& device, bool take)
      : device_(device), held_(take && LockResourceAccess(device) == 0), ok_(!take || held_) {}
  ~ScopedResourceLock() {
    if (held_) {
      UnlockResourceAccess(device_);
    }
  }
  ScopedResourceLock(const ScopedResourceLock&) = delete;
  ScopedResourceLock& operator=(const ScopedResourceLock&) = delete;
  bool ok() const { return ok_; }

 private:
  Usb3Device& device_;
  bool held_;
  bool ok_;
};

// Holds the camera's lock for a whole firmware operation, so that no other program's requests come between
// its steps; the lock outlives a reopening of the device by the same path. Throws the held text when another
// program keeps it past the wait.
class HeldCameraLock {
 public:
  static constexpr const char* kHeldText = "Another program holds the camera: its lock stayed taken for 5 s";
  explicit HeldCameraLock(Usb3Device& device);
  ~HeldCameraLock() { lock_->Unlock(); }
  HeldCameraLock(const HeldCameraLock&) = delete;
  HeldCameraLock& operator=(const HeldCameraLock&) = delete;

 private:
  std::shared_ptr<NamedLock> lock_;
};

}  // namespace ostrel
