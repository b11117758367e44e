#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The details of the host-setup findings that state values, written and read back in one place: the
// diagnosis writes them, a replay of a saved report reads the values back.

// Finding 2703: USB power saving on a camera's device.
struct PowerSavingFinding {
  std::optional<std::string> autosuspend{};    // the USB position ("1-4") of a camera whose device suspends
  std::vector<std::string> suspending_hubs{};  // the hubs above it that suspend too ("usb1", "2-1")
  std::optional<std::string> lpm{};            // the USB position of a camera with U1/U2 link power states on

  // "autosuspend is on (power/control is auto) for the camera 1-4 and the hubs above it: usb1; U1/U2 link
  // power management is enabled for the camera 1-4", either part or both; empty for none.
  std::string Details() const;
  // What details of that form state; the parts it cannot read are left out.
  static PowerSavingFinding FromDetails(const std::string& details);
};

// Finding 2702: usbfs_memory_mb's value (as the system gives it, digits) is too small.
std::string UsbfsMemoryDetails(const std::string& megabytes);
// The value the details state; none for details of another form or a value beyond any PC's memory.
std::optional<unsigned> UsbfsMemoryFromDetails(const std::string& details);

// Findings 2701 and 2704 (and the 2003 of a camera that could not be read for that reason): the camera's USB
// device node is one this user may not open, or another program holds it.
struct UsbAccessFinding {
  bool claimed = false;  // 2704, else 2701
  std::string node;      // "/dev/bus/usb/002/003"
  std::string position;  // "2-1"
  std::string holder;    // 2704: the holding process's name; empty when this user may not see it
  long holder_pid = 0;

  // "The camera's USB device node /dev/bus/usb/002/004 (USB 2-2) cannot be opened by this user: permission
  // denied", or "The camera's USB device /dev/bus/usb/002/003 (USB 2-1) is claimed by cheese (process 4711)".
  std::string Details() const;
  // What details of either form state; none for details of another form.
  static std::optional<UsbAccessFinding> FromDetails(const std::string& details);
};

}  // namespace ostrel
