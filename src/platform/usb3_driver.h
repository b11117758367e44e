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

// One opened device handle (synchronous or overlapped).
class Usb3Handle {
 public:
  virtual ~Usb3Handle() = default;
  // One control code with its input and output buffers; false when the driver refuses or times out.
  virtual bool IoControl(std::uint32_t code, std::span<const std::uint8_t> input,
                         std::span<std::uint8_t> output, std::uint32_t* returned) = 0;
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
};

}  // namespace ostrel
