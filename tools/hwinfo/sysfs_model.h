#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hwinfo {

// A USB device, hub or root hub as sysfs shows it.
struct UsbDevice {
  std::string name;  // sysfs name: usb2, 2-1, 2-1.2
  int port = 0;      // port on the parent hub; 0 for a root hub
  std::string vendor_id, product_id, product, manufacturer, serial;
  std::string version;  // bcdUSB, e.g. "3.20"
  std::string speed;    // Mbit/s, e.g. "5000"
  bool hub = false;
  int ports = 0;
  std::vector<UsbDevice> children;
};

// A PCI device and what is below it.
struct PciDevice {
  std::string address;  // 0000:00:14.0
  std::uint32_t vendor = 0, device = 0, class_code = 0;
  std::uint32_t subsystem_vendor = 0, subsystem_device = 0, revision = 0;
  std::string current_speed, max_speed;  // "8.0 GT/s"
  int current_width = 0, max_width = 0;
  int payload = 0, max_payload = 0;  // bytes; 0 unknown
  std::string driver, driver_version, serial;
  std::string name;         // from pci.ids
  std::string vendor_name;  // from pci.ids
  std::vector<PciDevice> children;
  std::vector<UsbDevice> root_hubs;
};

struct Machine {
  std::string hostname;
  std::string cpu_vendor, cpu_brand;
  double cpu_mhz = 0;
  int cpu_threads = 0;
  std::string board_vendor, board_model;
  std::uint64_t memory_kb = 0;
  std::string kernel;
  std::vector<PciDevice> pci;  // below the root complex
};

// Reads the machine below `root` (a real "/" or a generated tree). Unreadable or odd files leave their
// facts unknown; nothing throws.
Machine ReadMachine(const std::string& root);

}  // namespace hwinfo
