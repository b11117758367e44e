#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/usb3_driver.h"
#include "util/mutex.h"

namespace ostrel {

// The libusb calls the USB3 adapter makes on one opened device, behind a seam so that the adapter's mapping
// can be tested without a device. Results are libusb's: a count or a negative
// LIBUSB_ERROR code.
class LibusbDevice {
 public:
  virtual ~LibusbDevice() = default;
  virtual int ControlTransfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                              std::uint16_t index, std::span<std::uint8_t> data, unsigned timeout_ms) = 0;
  virtual int BulkTransfer(std::uint8_t endpoint, std::span<std::uint8_t> data, int* transferred,
                           unsigned timeout_ms) = 0;
  virtual int Speed() = 0;  // enum libusb_speed
  virtual int ClearHalt(std::uint8_t endpoint) = 0;
  virtual int ResetDevice() = 0;
  // An asynchronous bulk read of up to capacity bytes; null with *error (a LIBUSB_ERROR) when it is refused.
  virtual std::unique_ptr<Usb3PendingRead> SubmitBulkRead(std::uint8_t endpoint, std::size_t capacity,
                                                          int* error) = 0;
};

class LibusbApi {
 public:
  struct Found {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;  // port numbers from the root hub down
    std::uint8_t address = 0;         // the device's number on its bus, as its device node is named
  };
  virtual ~LibusbApi() = default;
  virtual std::vector<Found> List() = 0;
  // Opens the device and claims its interface 0; null with *error (a LIBUSB_ERROR) when it cannot.
  virtual std::unique_ptr<LibusbDevice> Open(const Found& device, int* error) = 0;
};

// libusb-1.0 itself; its context is made on first use.
std::unique_ptr<LibusbApi> MakeLibusbApi();

// The USB3 driver port over libusb: the FX3 controller in its boot loader (the controller maker's vendor id
// with one of the boot loaders' product ids; any other device of that maker, a hub say, is never touched)
// stands for the generic driver's interface class, devices of the camera maker's vendor id for the camera
// driver's. The device path is "usb:[BUS-PORT.PORT...]", the location "USBROOT(BUS)#USB(PORT)#USB(PORT)...".
// The synchronous and the overlapped handle of a device share one libusb handle, since an interface can be
// claimed only once.
class LibusbUsb3Driver : public Usb3Driver {
 public:
  LibusbUsb3Driver(std::unique_ptr<LibusbApi> api, std::uint16_t controller_vendor,
                   std::uint16_t camera_vendor);
  std::vector<Interface> EnumeratePresent(Usb3InterfaceClass interface_class) override;
  std::unique_ptr<Usb3Handle> Open(const std::string& device_path, bool overlapped) override;
  // Opens and claims the device at that position and lets it go again; a device this program holds open
  // already is accessible.
  int CheckAccess(const std::string& position) override;
  int OpenLock(const std::string& device_path) override;

  // The system error number for a libusb error.
  static int ErrorNumber(int libusb_error);

  // The FX3 boot loaders' product ids, as packaging/udev/70-velmora-usb3.rules grants access to them.
  static constexpr std::uint16_t kControllerProducts[] = {0x00F3, 0x00F1};

 private:
  bool IsController(const LibusbApi::Found& device) const;
  bool IsCamera(const LibusbApi::Found& device) const;

  std::unique_ptr<LibusbApi> api_;
  std::uint16_t controller_vendor_;
  std::uint16_t camera_vendor_;
  Mutex mutex_;
  // The devices this program holds open, by path.
  std::map<std::string, std::weak_ptr<LibusbDevice>> open_ GUARDED_BY(mutex_);
};

}  // namespace ostrel
