#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/virtual_fx3.h"

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;
struct _UMockdevIoctlData;

namespace ostrel::testing_support {

// USB devices emulated with umockdev: each has its sysfs attributes and a /dev/bus/usb node whose usbfs
// ioctls are answered in the test process, so that libusb itself, unchanged, enumerates, opens and talks to
// them. A device with a virtual FX3 hands its control and bulk transfers to it: the same device model
// serves the simulator's driver and the real libusb adapter. A device without one (a hub, say) answers
// nothing but the capability query, and records whether anybody tried.
//
// The test process must run under umockdev's preload library: RunUnderUmockdev() in main sees to that.
class EmulatedUsbBus {
 public:
  struct Spec {
    std::uint16_t vendor = 0x2D5C;
    std::uint16_t product = 0x0300;
    int bus = 2;
    std::vector<int> ports{1};
    int speed = 5000;  // Mb/s, as sysfs writes it
    std::shared_ptr<sim::VirtualFx3> fx3;
    int claim_error = 0;                // an errno for claiming interface 0 (EBUSY: another program has it)
    bool kernel_driver = false;         // a kernel driver is bound to interface 0 and must be detached first
    std::uint32_t cancel_delay_ms = 0;  // a cancelled read comes back this late
    std::string serial;                 // the USB serial number string sysfs shows, when given
  };

  EmulatedUsbBus();
  ~EmulatedUsbBus();
  EmulatedUsbBus(const EmulatedUsbBus&) = delete;
  EmulatedUsbBus& operator=(const EmulatedUsbBus&) = delete;

  // Adds a device; its index for the accessors below.
  int Add(const Spec& spec);
  // Makes the device's node one that this user may not open (its mode 0000); see NoAccessOverride.
  void DenyAccess(int device);
  // Whether any program opened the device and asked more than its capabilities (claim, transfers).
  bool Touched(int device) const;
  // Whether the interface was claimed by detaching a bound kernel driver.
  bool Detached(int device) const;
  // Cancelled reads that had not come back when the test asked.
  int LateCancels(int device) const;

  // One emulated device: the test's spec and the URBs in flight. Public for the ioctl handler only.
  struct Device;

 private:
  _UMockdevTestbed* testbed_;
  std::vector<std::unique_ptr<Device>> devices_;
};

// While it lives, the calling thread cannot pass over file permissions (it drops CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH from its effective set), so that a test run as root meets a denied node as a normal
// user does. Capabilities belong to each thread: the rest of the process keeps them.
class NoAccessOverride {
 public:
  NoAccessOverride();
  ~NoAccessOverride();
  NoAccessOverride(const NoAccessOverride&) = delete;
  NoAccessOverride& operator=(const NoAccessOverride&) = delete;

 private:
  std::uint32_t saved_[2] = {};
};

// Re-executes the test program under umockdev's preload library unless it already runs there; returns
// only in the emulated environment (or when the library cannot be found, with false).
bool RunUnderUmockdev(int argc, char** argv);

}  // namespace ostrel::testing_support
