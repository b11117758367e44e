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

// Control codes of the driver interface.
namespace usb3_ioctl {
inline constexpr std::uint32_t kControlTransfer = 0x220020;
inline constexpr std::uint32_t kBulkTransfer = 0x22004B;
inline constexpr std::uint32_t kSpeedQuery = 0x22004C;
inline constexpr std::uint32_t kAbortPipe = 0x220044;
inline constexpr std::uint32_t kResetPipe = 0x22002C;
inline constexpr std::uint32_t kResetParentPort = 0x220030;
}  // namespace usb3_ioctl

// The speed query's answer for a device at USB 2.0 high speed; SuperSpeed answers kSpeedSuper.
inline constexpr std::uint32_t kSpeedHigh = 2;
inline constexpr std::uint32_t kSpeedSuper = 4;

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

// One opened device handle (synchronous or overlapped). Errors are the system's error numbers.
class Usb3Handle {
 public:
  virtual ~Usb3Handle() = default;
  // One control code with its input and output buffers; 0, or the error number when the driver refuses,
  // the device stalls or times out, or the device has gone.
  virtual int IoControl(std::uint32_t code, std::span<const std::uint8_t> input,
                        std::span<std::uint8_t> output, std::uint32_t* returned) = 0;
  // Starts a bulk read (code 0x22004B with the descriptor as input) of up to capacity bytes on an
  // overlapped handle; null with *error set when it cannot be started.
  virtual std::unique_ptr<Usb3PendingRead> BeginIoControl(std::uint32_t code,
                                                          std::span<const std::uint8_t> input,
                                                          std::size_t capacity, int* error) = 0;
};

// The USB3 camera driver: enumerate the present interfaces of a class, open one by its device path.
class Usb3Driver {
 public:
  virtual ~Usb3Driver() = default;
  struct Interface {
    std::string device_path;
    std::string location;
  };
  virtual std::vector<Interface> EnumeratePresent(Usb3InterfaceClass interface_class) = 0;
  // No handle when the device cannot be opened.
  virtual std::unique_ptr<Usb3Handle> Open(const std::string& device_path, bool overlapped) = 0;
  // Whether this user may open and claim the USB device at this position (the kernel's name for it, as
  // 2-1.3: bus 2, port 3 of the hub on port 1): 0, or the error number that stops it (EACCES: the
  // device node's permissions; EBUSY: another program has claimed it; ENODEV: no such device here).
  virtual int CheckAccess(const std::string& position) = 0;
};

}  // namespace ostrel
