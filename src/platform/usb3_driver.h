#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

// The two device-interface classes searched for USB3 cameras: the USB controller maker's generic driver
// and the camera maker's own USB3 driver.
enum class Usb3InterfaceClass { kControllerDriver, kCameraDriver };

// The speed a device runs at; kOther is full or low speed.
enum class UsbSpeed { kOther, kHigh, kSuper };

// One overlapped read that has been started. Its buffer belongs to it: a read that is given up is
// cancelled before the object goes, so it can never complete into memory that is used again.
class Usb3PendingRead {
 public:
  enum class Result { kDone, kTimeout, kFailed };
  virtual ~Usb3PendingRead() = default;
  // Waits up to timeout_ms for the read to end.
  virtual Result Wait(std::uint32_t timeout_ms) = 0;
  // The bytes a finished read received.
  virtual std::span<const std::uint8_t> Data() const = 0;
};

// One opened device (a synchronous handle, or an overlapped one for reads that are waited for), spoken to in
// USB terms. Each call answers 0, or the system's error number when the request is refused, the device
// stalls (EPIPE) or times out (ETIMEDOUT), or the device has gone (ENODEV).
class Usb3Handle {
 public:
  virtual ~Usb3Handle() = default;
  // One endpoint-0 transfer: the setup fields and the data stage of data.size() bytes, sent, or filled for
  // a device-to-host request; *transferred counts the data stage's bytes.
  virtual int ControlTransfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                              std::uint16_t index, std::span<std::uint8_t> data, std::uint32_t timeout_ms,
                              std::uint32_t* transferred) = 0;
  // One bulk write to an OUT endpoint; *written counts what went out.
  virtual int BulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                        std::uint32_t* written) = 0;
  // Starts a bulk read of up to capacity bytes from an IN endpoint on an overlapped handle; null with
  // *error set when it cannot be started.
  virtual std::unique_ptr<Usb3PendingRead> BeginBulkRead(std::uint8_t endpoint, std::size_t capacity,
                                                         int* error) = 0;
  virtual int Speed(UsbSpeed* speed) = 0;
  // Gives up what is in flight on the endpoint.
  virtual int AbortPipe(std::uint8_t endpoint) = 0;
  virtual int ClearHalt(std::uint8_t endpoint) = 0;
  // Resets the device through the port it hangs on; it enumerates anew.
  virtual int ResetDevice() = 0;
};

// The USB3 camera driver: enumerate the present interfaces of a class, open one by its device path.
class Usb3Driver {
 public:
  virtual ~Usb3Driver() = default;
  struct Interface {
    std::string device_path;
    std::string location;
    bool boot_loader = false;  // the controller's boot loader, not a camera's firmware
  };
  virtual std::vector<Interface> EnumeratePresent(Usb3InterfaceClass interface_class) = 0;
  // No handle when the device cannot be opened.
  virtual std::unique_ptr<Usb3Handle> Open(const std::string& device_path, bool overlapped) = 0;
  // Whether this user may open and claim the USB device at this position (the kernel's name for it, as
  // 2-1.3: bus 2, port 3 of the hub on port 1): 0, or the error number that stops it (EACCES: the
  // device node's permissions; EBUSY: another program has claimed it; ENODEV: no such device here).
  virtual int CheckAccess(const std::string& position) = 0;
  // Opens what every program of every user shares as the device's lock, held with flock on the descriptor:
  // only those who may use the camera can open it, so no one else can take or squat it. -1 with errno set
  // when it cannot be opened.
  virtual int OpenLock(const std::string& device_path) = 0;
};

}  // namespace ostrel
