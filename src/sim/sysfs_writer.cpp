#include "sim/sysfs_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "util/error.h"
#include "util/fixed_text.h"

namespace ostrel::sim {

namespace fs = std::filesystem;

namespace {

// The maker's USB vendor id and the product id its cameras enumerate with, unless the scenario says
// otherwise for a device.
constexpr const char* kCameraUsbVendor = "2d5c";
constexpr const char* kCameraUsbProduct = "0301";
// The USB controller maker's boot loader.
constexpr const char* kBootLoaderUsbVendor = "04b4";
constexpr const char* kBootLoaderUsbProduct = "00f3";

// A failure to make the folders is not looked at here: the file then cannot be opened, and the
// stream check throws.
void WriteFile(const fs::path& path, const std::string& content) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) {
    throw Error(Format("Simulator: cannot write %s", path.string().c_str()));
  }
}

// The link is relative, so the tree still works after it is moved:
// sys/bus/pci/devices/0000:00:1c.0 points to ../../../devices/pci0000:00/0000:00:1c.0. A link that
// already exists makes this throw.
void Link(const fs::path& link, const fs::path& target) {
  std::error_code error;
  fs::create_directories(link.parent_path(), error);
  fs::create_directory_symlink(fs::relative(target, link.parent_path()), link, error);
  if (error) {
    throw Error(Format("Simulator: cannot link %s (%s)", link.string().c_str(), error.message().c_str()));
  }
}

// Takes the digits with or without 0x. Text that does not start with a hex number makes std::stoul
// throw its own exception, not Error.
std::uint32_t Hex(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

// Link speed in GT/s from the sysfs text ("8.0 GT/s PCIe" or "8"), as the PCI Express speed code.
std::uint8_t SpeedCode(const std::string& text) {
  const double gts = std::atof(text.c_str());
  return gts >= 64 ? 6 : gts >= 32 ? 5 : gts >= 16 ? 4 : gts >= 8 ? 3 : gts >= 5 ? 2 : 1;
}

// The PCI Express payload code, where 128 bytes is 0 and each doubling adds one. For 512 the loop
// passes 128 and 256 and stops with 2. A size between two steps rounds up, and 5 (4096 bytes) is
// the ceiling.
std::uint8_t PayloadCode(const std::string& bytes) {
  std::uint8_t code = 0;
  for (int size = 128; size < std::atoi(bytes.c_str()) && code < 5; size *= 2) {
    ++code;
  }
  return code;
}

// Configuration space is little-endian: the low byte goes first, and bits above the sixteenth are
// dropped.
void Put16(std::array<std::uint8_t, 256>& config, std::size_t at, std::uint32_t value) {
  config[at] = static_cast<std::uint8_t>(value);
  config[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low half first, so 0x11223344 is stored as 44 33 22 11.
void Put32(std::array<std::uint8_t, 256>& config, std::size_t at, std::uint32_t value) {
  Put16(config, at, value);
  Put16(config, at + 2, value >> 16);
}

// The bus number of a PCI address ("0000:01:00.0": 1).
std::uint32_t BusOf(const std::string& address) {
  return address.size() >= 7 ? Hex(address.substr(5, 2)) : 0;
}

// The buses below a bridge, as the kernel numbers them: its secondary bus (that of the devices right below
// it) and its subordinate bus (the highest below it); 0 and 0 when nothing is below it.
std::pair<std::uint32_t, std::uint32_t> BusesBelow(const HostNode& bridge) {
  std::pair<std::uint32_t, std::uint32_t> buses{0, 0};
  for (const HostNode& child : bridge.children) {
    if (child.kind != HostNode::Kind::kPci) {
      continue;
    }
    const std::uint32_t bus = BusOf(child.Attr("address"));
    buses.first = buses.first == 0 ? bus : std::min(buses.first, bus);
    buses.second = std::max({buses.second, bus, BusesBelow(child).second});
  }
  return buses;
}

// The 256-byte configuration space: header (a bridge's with its bus numbers), and a PCI Express
// capability at 0x40 with the device's payload sizes and link capabilities and status.
std::string ConfigSpace(const HostNode& pci) {
  std::array<std::uint8_t, 256> config{};
  Put16(config, 0x00, Hex(pci.Attr("vendor", "8086")));
  Put16(config, 0x02, Hex(pci.Attr("device", "0000")));
  Put16(config, 0x06, pci.Attr("speed").empty() && pci.Attr("width").empty() ? 0x0000 : 0x0010);
  const std::uint32_t class_code = Hex(pci.Attr("class", "000000"));
  config[0x09] = static_cast<std::uint8_t>(class_code);
  config[0x0A] = static_cast<std::uint8_t>(class_code >> 8);
  config[0x0B] = static_cast<std::uint8_t>(class_code >> 16);
  config[0x0E] = (class_code >> 8) == 0x0604 ? 0x01 : 0x00;  // header type
  if ((class_code >> 8) == 0x0604) {
    const auto [secondary, subordinate] = BusesBelow(pci);
    config[0x18] = static_cast<std::uint8_t>(BusOf(pci.Attr("address")));
    config[0x19] = static_cast<std::uint8_t>(secondary);
    config[0x1A] = static_cast<std::uint8_t>(subordinate);
  }
  if (pci.Attr("speed").empty() && pci.Attr("width").empty()) {
    // No link: a device integrated in the chipset has no PCI Express capability.
    return std::string(reinterpret_cast<const char*>(config.data()), config.size());
  }
  config[0x34] = 0x40;
  config[0x40] = 0x10;  // PCI Express capability, last in the list
  const std::uint8_t port_type = (class_code >> 8) == 0x0604 ? 0x4 : 0x0;
  Put16(config, 0x42, 0x0002u | (port_type << 4u));
  Put32(config, 0x44, PayloadCode(pci.Attr("max_payload", pci.Attr("payload", "128"))));
  Put16(config, 0x48, static_cast<std::uint32_t>(PayloadCode(pci.Attr("payload", "128")) << 5));
  const std::string max_speed = pci.Attr("max_speed", pci.Attr("speed", "2.5"));
  const std::uint32_t max_width =
      static_cast<std::uint32_t>(std::atoi(pci.Attr("max_width", pci.Attr("width", "1")).c_str()));
  Put32(config, 0x4C, SpeedCode(max_speed) | (max_width << 4));
  const std::uint32_t width = static_cast<std::uint32_t>(std::atoi(pci.Attr("width", "1").c_str()));
  Put16(config, 0x52, SpeedCode(pci.Attr("speed", max_speed)) | (width << 4));
  // Link capabilities 2: every speed up to the highest; link control 2: that one is the target.
  Put32(config, 0x6C, ((1u << SpeedCode(max_speed)) - 1u) << 1);
  Put16(config, 0x70, SpeedCode(max_speed));
  return std::string(reinterpret_cast<const char*>(config.data()), config.size());
}

// A bare number gets the unit, so "8" becomes "8 GT/s PCIe"; text that already has one is kept.
std::string SpeedText(const std::string& text) {
  if (text.find("GT/s") != std::string::npos) {
    return text;
  }
  return text + " GT/s PCIe";
}

class TreeWriter {
 public:
  TreeWriter(const Scenario& scenario, fs::path root) : scenario_(scenario), root_(std::move(root)) {}

  void Write() {
    // The host must be set; WriteSysfsTree checks this before it makes the writer.
    const SimHost& host = *scenario_.host;
    std::string cpuinfo;
    // One block for each core, alike except for the processor number.
    for (std::uint32_t core = 0; core < host.cpu_cores; ++core) {
      cpuinfo += Format(
          "processor\t: %u\nvendor_id\t: %s\ncpu family\t: 6\nmodel name\t: %s\ncpu MHz\t\t: %u.000\n"
          "cpu cores\t: %u\n\n",
          core, host.cpu_vendor.c_str(), host.cpu_brand.c_str(), host.cpu_mhz, host.cpu_cores);
    }
    WriteFile(root_ / "proc/cpuinfo", cpuinfo);
    WriteFile(root_ / "proc/meminfo",
              Format("MemTotal:       %llu kB\n", static_cast<unsigned long long>(host.ram_mb * 1024)));
    WriteFile(root_ / "proc/sys/kernel/osrelease", host.kernel + "\n");
    WriteFile(root_ / "sys/class/dmi/id/board_name", host.board_model + "\n");
    WriteFile(root_ / "sys/class/dmi/id/board_vendor", host.board_vendor + "\n");
    // A negative value leaves the file out, as on a PC where the parameter cannot be read.
    if (host.usbfs_memory_mb >= 0) {
      WriteFile(root_ / "sys/module/usbcore/parameters/usbfs_memory_mb",
                std::to_string(host.usbfs_memory_mb) + "\n");
    }

    // Each device on the root complex sits below its own root bus: sys/devices/pci0000:16/0000:16:00.0.
    for (const HostNode& pci : host.pci) {
      WritePci(pci, root_ / "sys/devices" / ("pci" + pci.Attr("address").substr(0, 7)));
    }
    // Only now has the walk named all devices. The map keeps the vendors in order, with one
    // heading for each.
    std::string pci_ids;
    for (const auto& [vendor, entry] : pci_ids_) {
      pci_ids += vendor + "  " + entry.first + "\n" + entry.second;
    }
    WriteFile(root_ / "usr/share/misc/pci.ids", pci_ids);
  }

 private:
  void WritePci(const HostNode& pci, const fs::path& parent) {
    const std::string address = pci.Attr("address");
    const fs::path dir = parent / address;
    WriteFile(dir / "vendor", "0x" + pci.Attr("vendor", "8086") + "\n");
    WriteFile(dir / "device", "0x" + pci.Attr("device", "0000") + "\n");
    WriteFile(dir / "class", "0x" + pci.Attr("class", "000000") + "\n");
    WriteFile(dir / "config", ConfigSpace(pci));
    // What lspci -v reads besides the configuration space: no interrupt, no memory regions.
    WriteFile(dir / "irq", "0\n");
    std::string resources;
    for (int i = 0; i < 13; ++i) {
      resources += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
    }
    WriteFile(dir / "resource", resources);
    if (!pci.Attr("speed").empty()) {
      WriteFile(dir / "current_link_speed", SpeedText(pci.Attr("speed")) + "\n");
      WriteFile(dir / "max_link_speed", SpeedText(pci.Attr("max_speed", pci.Attr("speed"))) + "\n");
    }
    if (!pci.Attr("width").empty()) {
      WriteFile(dir / "current_link_width", pci.Attr("width") + "\n");
      WriteFile(dir / "max_link_width", pci.Attr("max_width", pci.Attr("width")) + "\n");
    }
    if (!pci.Attr("camera").empty()) {
      WriteFile(dir / "serial_number", pci.Attr("camera") + "\n");
    }
    if ((Hex(pci.Attr("class", "000000")) >> 8) == 0x0604) {
      const auto [secondary, subordinate] = BusesBelow(pci);
      WriteFile(dir / "secondary_bus_number", std::to_string(secondary) + "\n");
      WriteFile(dir / "subordinate_bus_number", std::to_string(subordinate) + "\n");
    }
    const std::string driver = pci.Attr("driver");
    if (!driver.empty()) {
      const fs::path driver_dir = root_ / "sys/bus/pci/drivers" / driver;
      fs::create_directories(driver_dir);
      Link(dir / "driver", driver_dir);
      // As the kernel names it: the driver's module, with underscores for dashes, linked from the driver.
      std::string module = driver;
      std::replace(module.begin(), module.end(), '-', '_');
      fs::create_directories(root_ / "sys/module" / module);
      if (!fs::exists(driver_dir / "module")) {
        Link(driver_dir / "module", root_ / "sys/module" / module);
      }
      if (!pci.Attr("driver_version").empty()) {
        WriteFile(root_ / "sys/module" / module / "version", pci.Attr("driver_version") + "\n");
      }
    }
    Link(root_ / "sys/bus/pci/devices" / address, dir);
    AddPciName(pci);
    for (const HostNode& child : pci.children) {
      if (child.kind == HostNode::Kind::kPci) {
        WritePci(child, dir);
      } else {
        WriteUsbBus(child, dir);
      }
    }
  }

  // pci.ids: vendor lines, then their device lines indented by one tab.
  void AddPciName(const HostNode& pci) {
    std::string name = pci.Attr("name");
    if (name.empty() && !pci.Attr("camera").empty()) {
      name = CameraText(pci.Attr("camera"), "device_name") + " PCI Express Camera";
    }
    // Returns before the vendor entry is created, so a vendor with only unnamed devices gets no
    // heading.
    if (name.empty()) {
      return;
    }
    const std::string vendor = pci.Attr("vendor", "8086");
    auto& entry = pci_ids_[vendor];
    // The first named device of a vendor decides the heading; later ones only add their lines.
    if (entry.first.empty()) {
      entry.first = pci.Attr("camera").empty() ? "Host Vendor" : "Velmora";
    }
    entry.second += "\t" + pci.Attr("device", "0000") + "  " + name + "\n";
  }

  const SimCamera* CameraOf(const std::string& serial) const {
    for (const SimCamera& camera : scenario_.cameras) {
      if (camera.Text("device_sn") == serial) {
        return &camera;
      }
    }
    return nullptr;
  }

  std::string CameraText(const std::string& serial, const char* param) const {
    const SimCamera* camera = CameraOf(serial);
    return camera != nullptr ? camera->Text(param) : std::string();
  }

  void WriteUsbBus(const HostNode& bus, const fs::path& controller) {
    const std::string number = bus.Attr("bus", "1");
    const std::string speed = bus.Attr("speed", "5000");
    const fs::path dir = controller / ("usb" + number);
    const bool super_speed = std::atoi(speed.c_str()) >= 5000;
    WriteUsbFiles(dir, number, "1", "0", speed, bus.Attr("version", super_speed ? "3.00" : "2.00"), "1d6b",
                  super_speed ? "0003" : "0002", "xHCI Host Controller",
                  "Linux " + scenario_.host->kernel + " xhci-hcd", controller.filename().string(), "09",
                  PortsOf(bus, "4"));
    WriteInterface(dir, number + "-0", "09", "00", true);
    // The kernel lets hubs, root hubs too, suspend when nothing below them is active.
    WriteFile(dir / "power/control", "auto\n");
    Link(root_ / "sys/bus/usb/devices" / ("usb" + number), dir);
    DeviceNumbers numbers;
    const auto given = [&](const auto& self, const HostNode& node) -> void {
      if (!node.Attr("devnum").empty()) {
        numbers.given.insert(std::atoi(node.Attr("devnum").c_str()));
      }
      for (const HostNode& child : node.children) {
        self(self, child);
      }
    };
    given(given, bus);
    for (const HostNode& child : bus.children) {
      WriteUsbChild(child, dir, number, "", &numbers);
    }
  }

  // A bus's device numbers: the root hub has 1, devices with a number of their own keep it, and the others
  // take the next free ones in the order they are written, as the kernel numbers them as they come.
  struct DeviceNumbers {
    std::set<int> given;
    int next = 2;

    int For(const HostNode& node) {
      if (!node.Attr("devnum").empty()) {
        return std::atoi(node.Attr("devnum").c_str());
      }
      while (given.count(next) != 0) {
        ++next;
      }
      return next++;
    }
  };

  void WriteUsbChild(const HostNode& node, const fs::path& parent_dir, const std::string& bus,
                     const std::string& parent_path, DeviceNumbers* devnum) {
    const std::string devpath =
        parent_path.empty() ? node.Attr("port") : parent_path + "." + node.Attr("port");
    const std::string name = bus + "-" + devpath;
    const fs::path dir = parent_dir / name;
    const bool hub = node.kind == HostNode::Kind::kUsbHub;
    const std::string camera = node.Attr("camera");
    const std::string speed = node.Attr("speed", "5000");
    const std::string version = node.Attr("version", std::atoi(speed.c_str()) >= 5000 ? "3.20" : "2.10");
    std::string product = node.Attr("name");
    std::string manufacturer = node.Attr("manufacturer");
    std::string serial = node.Attr("serial");
    std::string vendor = camera.empty() ? "05e3" : kCameraUsbVendor;
    std::string product_id = camera.empty() ? "0610" : kCameraUsbProduct;
    const SimCamera* sim_camera = camera.empty() ? nullptr : CameraOf(camera);
    if (sim_camera != nullptr && sim_camera->fx3 && !sim_camera->fx3->boot_signature) {
      // A camera whose controller has no firmware to boot enumerates as the controller's boot loader.
      product = product.empty() ? "Velmora BootLoader" : product;
      manufacturer = manufacturer.empty() ? "Velmora" : manufacturer;
      vendor = kBootLoaderUsbVendor;
      product_id = kBootLoaderUsbProduct;
    } else if (!camera.empty()) {
      // Velmora cameras name their family in the USB product string.
      product = product.empty()
                    ? "Velmora Camera " + CameraText(camera, "device_name").substr(0, 2) + "-family"
                    : product;
      manufacturer = manufacturer.empty() ? "Velmora" : manufacturer;
      serial = serial.empty() ? camera : serial;
    }
    const int number = devnum->For(node);
    WriteUsbFiles(dir, bus, std::to_string(number), devpath, speed, version, node.Attr("vendor", vendor),
                  node.Attr("product", product_id), product, manufacturer, serial, hub ? "09" : "00",
                  hub ? PortsOf(node, node.Attr("ports", "4")) : "0");
    // Its one interface: a hub's (bound to the hub driver), a USB3 Vision camera's control interface (class
    // 0xEF, subclass 5), or a vendor-specific one; no driver binds a camera's.
    const bool u3v = sim_camera != nullptr && sim_camera->Text("device_type") == "U3V" && sim_camera->fx3 &&
                     sim_camera->fx3->boot_signature;
    WriteInterface(dir, name, hub ? "09" : u3v ? "ef" : "ff", u3v ? "05" : "00", hub);
    WritePower(node, dir, hub);
    if (!node.Attr("claimed_by").empty()) {
      // The program that holds the device keeps its node open, as /proc shows it.
      const fs::path process = root_ / "proc" / node.Attr("pid");
      WriteFile(process / "comm", node.Attr("claimed_by") + "\n");
      std::error_code error;
      fs::create_directories(process / "fd", error);
      fs::create_symlink(Format("/dev/bus/usb/%03d/%03d", std::atoi(bus.c_str()), number),
                         process / "fd" / std::to_string(100 + number), error);
      if (error) {
        throw Error(Format("Simulator: cannot write the open files of process %s", node.Attr("pid").c_str()));
      }
    }
    Link(root_ / "sys/bus/usb/devices" / name, dir);
    for (const HostNode& child : node.children) {
      WriteUsbChild(child, dir, bus, devpath, devnum);
    }
  }

  // Autosuspend as the kernel sets it (hubs may suspend, other devices stay on unless told), and a
  // SuperSpeed device's U1/U2 link power states.
  void WritePower(const HostNode& node, const fs::path& dir, bool hub) {
    // The attribute and the file use "on" in opposite senses: autosuspend "on" is written as
    // "auto", while "on" in power/control keeps the device awake.
    const std::string autosuspend = node.Attr("autosuspend", hub ? "on" : "off");
    WriteFile(dir / "power/control", autosuspend == "on" ? "auto\n" : "on\n");
    // A node without a speed counts as 5000 and so gets the link power files; hubs never do.
    if (std::atoi(node.Attr("speed", "5000").c_str()) >= 5000 && !hub) {
      const char* lpm = node.Attr("lpm") == "on" ? "enabled\n" : "disabled\n";
      WriteFile(dir / "power/usb3_hardware_lpm_u1", lpm);
      WriteFile(dir / "power/usb3_hardware_lpm_u2", lpm);
    }
  }

  // A hub's port count as the kernel gives it: its own, or more when the scenario plugs a device into a
  // higher port.
  static std::string PortsOf(const HostNode& hub, const std::string& ports) {
    int count = std::atoi(ports.c_str());
    for (const HostNode& child : hub.children) {
      count = std::max(count, std::atoi(child.Attr("port").c_str()));
    }
    return std::to_string(count);
  }

  // A device's first interface, "NAME:1.0", as the kernel lists it beside the devices.
  void WriteInterface(const fs::path& device, const std::string& name, const std::string& interface_class,
                      const std::string& subclass, bool hub) {
    const fs::path dir = device / (name + ":1.0");
    WriteFile(dir / "bInterfaceNumber", "00\n");
    WriteFile(dir / "bAlternateSetting", " 0\n");
    WriteFile(dir / "bInterfaceClass", interface_class + "\n");
    WriteFile(dir / "bInterfaceSubClass", subclass + "\n");
    WriteFile(dir / "bInterfaceProtocol", "00\n");
    WriteFile(dir / "bNumEndpoints", hub ? "01\n" : "02\n");
    if (hub) {
      const fs::path driver = root_ / "sys/bus/usb/drivers/hub";
      fs::create_directories(driver);
      Link(dir / "driver", driver);
    }
    Link(root_ / "sys/bus/usb/devices" / (name + ":1.0"), dir);
  }

  void WriteUsbFiles(const fs::path& dir, const std::string& bus, const std::string& devnum,
                     const std::string& devpath, const std::string& speed, const std::string& version,
                     const std::string& vendor, const std::string& product_id, const std::string& product,
                     const std::string& manufacturer, const std::string& serial,
                     const std::string& device_class, const std::string& maxchild) {
    WriteFile(dir / "busnum", bus + "\n");
    WriteFile(dir / "devnum", devnum + "\n");
    WriteFile(dir / "devpath", devpath + "\n");
    WriteFile(dir / "speed", speed + "\n");
    WriteFile(dir / "version", Format("%5s\n", version.c_str()));
    WriteFile(dir / "idVendor", vendor + "\n");
    WriteFile(dir / "idProduct", product_id + "\n");
    WriteFile(dir / "bDeviceClass", device_class + "\n");
    WriteFile(dir / "maxchild", maxchild + "\n");
    // The rest of the device descriptor and its one configuration, as the kernel shows them.
    const bool super_speed = std::atoi(speed.c_str()) >= 5000;
    WriteFile(dir / "bDeviceSubClass", "00\n");
    WriteFile(dir / "bDeviceProtocol", device_class == "09" ? (super_speed ? "03\n" : "01\n") : "00\n");
    WriteFile(dir / "bMaxPacketSize0", super_speed ? "9\n" : "64\n");
    WriteFile(dir / "bcdDevice", "0100\n");
    WriteFile(dir / "bNumConfigurations", "1\n");
    WriteFile(dir / "bNumInterfaces", " 1\n");
    WriteFile(dir / "bConfigurationValue", "1\n");
    WriteFile(dir / "bmAttributes", device_class == "09" ? "e0\n" : "80\n");
    WriteFile(dir / "configuration", "\n");
    WriteFile(dir / "rx_lanes", "1\n");
    WriteFile(dir / "tx_lanes", "1\n");
    if (!product.empty()) {
      WriteFile(dir / "product", product + "\n");
    }
    if (!manufacturer.empty()) {
      WriteFile(dir / "manufacturer", manufacturer + "\n");
    }
    if (!serial.empty()) {
      WriteFile(dir / "serial", serial + "\n");
    }
  }

  const Scenario& scenario_;
  fs::path root_;
  // pci.ids by vendor (once each, as lspci insists): its name and its device lines.
  std::map<std::string, std::pair<std::string, std::string>> pci_ids_;
};

}  // namespace

void WriteSysfsTree(const Scenario& scenario, const std::string& root) {
  if (!scenario.host) {
    throw Error(Format("Scenario %s: <hardware> holds no host topology to write", scenario.file.c_str()));
  }
  std::error_code error;
  // A root that already exists is no error here.
  fs::create_directories(root, error);
  if (error) {
    throw Error(Format("Simulator: cannot create %s (%s)", root.c_str(), error.message().c_str()));
  }
  TreeWriter(scenario, root).Write();
}

}  // namespace ostrel::sim
