#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// A camera's USB device as the kernel shows it in sysfs.
struct UsbDevicePlace {
  std::string position;       // the kernel's name for it: 2-1.3 is port 3 of the hub on port 1 of bus 2
  std::string node;           // its device node, /dev/bus/usb/BBB/DDD
  std::filesystem::path dir;  // its sysfs folder
};

// The USB devices under root's sysfs with this vendor id (4 hex digits, any case), by serial number, read
// once for the cameras of a cycle.
class UsbDeviceIndex {
 public:
  UsbDeviceIndex(const std::filesystem::path& root, const std::string& vendor);
  // The one device with this serial number; none when there is none, or more than one, since a finding
  // must be about the camera meant.
  std::optional<UsbDevicePlace> Find(const std::string& serial) const;

 private:
  std::map<std::string, std::filesystem::path> by_serial_;  // its sysfs link; empty: more than one has it
};

// The positions on the device's path whose autosuspend is on (power/control is "auto"): the device first,
// then the hubs above it up to the root hub.
std::vector<std::string> AutosuspendOnPath(const UsbDevicePlace& place);

// Whether the device's U1 or U2 link power state is enabled, where sysfs shows them.
bool LinkPowerManagementOn(const UsbDevicePlace& place);

// A process that holds a device node open, as root's /proc shows it to this user.
struct NodeHolder {
  std::string name;
  long pid = 0;
};
std::optional<NodeHolder> FindNodeHolder(const std::filesystem::path& root, const std::string& node);

}  // namespace ostrel
