#include "sysfs_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include "util/ascii_text.h"

namespace hwinfo {

namespace fs = std::filesystem;

namespace {

// The first line of a small text file, without trailing white space; empty when unreadable.
std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() &&
         (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  // sysfs pads some values in front, such as a USB version of " 2.00".
  const auto first = line.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : line.substr(first);
}

// A whole text file, read in large pieces, up to `most` bytes; empty when unreadable. (/proc files tell no
// size, so it is read until its end.)
std::string ReadAll(const fs::path& path, std::size_t most) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return text;
  }
  char chunk[65536];
  for (ssize_t got; text.size() < most && (got = read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  text.resize(std::min(text.size(), most));
  return text;
}

std::uint32_t ReadHex(const fs::path& path) {
  const std::string text = ReadLine(path);
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

int ReadInt(const fs::path& path) {
  return std::atoi(ReadLine(path).c_str());
}

// "8.0 GT/s PCIe" or "8 GT/s" as "8.0 GT/s"; empty for an unknown speed.
std::string NormalizeSpeed(const std::string& text) {
  const double gts = std::atof(text.c_str());
  if (gts <= 0) {
    return {};
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f GT/s", gts);
  return buffer;
}

std::string SpeedFromCode(unsigned code) {
  static const char* kSpeeds[] = {"",          "2.5 GT/s",  "5.0 GT/s", "8.0 GT/s",
                                  "16.0 GT/s", "32.0 GT/s", "64.0 GT/s"};
  // The code is an index: 3 gives "8.0 GT/s". It comes from a four-bit field that can reach 15,
  // past the end of the table, hence the check.
  return code < std::size(kSpeeds) ? kSpeeds[code] : "";
}

// The PCI Express capability of the configuration space: payload sizes, and link facts when the sysfs
// files do not tell them. Only the bytes needed are read: on a virtual machine each read of the
// configuration space is trapped and costs microseconds per dword.
void ReadConfigSpace(const fs::path& dir, PciDevice* device) {
  const int fd = open((dir / "config").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  std::array<unsigned char, 256> config{};
  // Reads bytes to the same offset they have in the file, so register offsets index the array
  // directly. A range past 256 bytes or a short read gives false; bytes not loaded are still 0, so
  // load must come before byte or word.
  const auto load = [&](std::size_t at, std::size_t length) {
    return at + length <= config.size() &&
           pread(fd, config.data() + at, length, static_cast<off_t>(at)) == static_cast<ssize_t>(length);
  };
  const auto byte = [&](std::size_t at) -> unsigned { return config[at]; };
  const auto word = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  // The status register (its capability-list bit) and the capability pointer.
  if (load(0x04, 4) && (word(0x06) & 0x10) != 0 && load(0x34, 1)) {
    std::size_t at = byte(0x34) & 0xFC;
    // Capabilities lie above the 64-byte header, so a smaller pointer, 0 included, ends the list.
    // At four bytes each the remaining 192 bytes have room for 48 entries; the guard stops a list
    // that loops.
    for (int guard = 0; at >= 0x40 && load(at, 2) && guard < 48; ++guard) {
      if (byte(at) == 0x10) {
        if (!load(at, 0x14)) {
          break;
        }
        // Sizes are powers of two from 128 bytes: code 1 is 256, code 2 is 512. The size in use
        // sits in bits 5 to 7 of its register, so 0x2830 gives code 1.
        device->max_payload = 128 << (byte(at + 4) & 7);
        device->payload = 128 << ((word(at + 8) >> 5) & 7);
        const unsigned link_cap = word(at + 0x0C);
        const unsigned link_status = word(at + 0x12);
        // What sysfs told already wins; only gaps are filled. A link status of 0x1043 has speed
        // code 3, "8.0 GT/s", and width 4.
        if (device->max_speed.empty()) {
          device->max_speed = SpeedFromCode(link_cap & 0xF);
        }
        if (device->current_speed.empty()) {
          device->current_speed = SpeedFromCode(link_status & 0xF);
        }
        if (device->max_width == 0) {
          device->max_width = static_cast<int>((link_cap >> 4) & 0x3F);
        }
        if (device->current_width == 0) {
          device->current_width = static_cast<int>((link_status >> 4) & 0x3F);
        }
        break;
      }
      at = byte(at + 1) & 0xFC;
    }
  }
  close(fd);
}

// Far beyond the real files (pci.ids is 1.3 MB, a 256-thread PC's cpuinfo 400 KB): what lies beyond is not
// read.
constexpr std::size_t kMaxPciIds = 16 << 20;
constexpr std::size_t kMaxCpuInfo = 8 << 20;

// Names of pci.ids: devices by (vendor << 16 | device), vendors by their id.
struct PciNames {
  std::map<std::uint32_t, std::string> devices;
  std::map<std::uint32_t, std::string> vendors;
};

// The four hexadecimal digits at the start of `text`, or -1.
long IdAt(std::string_view text) {
  if (text.size() < 4) {
    return -1;
  }
  long id = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = ostrel::AsciiHexValue(text[i]);
    if (digit < 0) {
      return -1;
    }
    id = id * 16 + digit;
  }
  return id;
}

// The names pci.ids gives the devices present (`present`: vendor << 16 | device), and their vendors; the
// first entry of an id counts. The file (1.3 MB) is read once and walked line by line; only the lines of the
// vendors present are looked at further.
PciNames ReadPciIds(const fs::path& root, const std::set<std::uint32_t>& present) {
  PciNames names;
  std::set<std::uint32_t> vendors;
  for (const std::uint32_t id : present) {
    vendors.insert(id >> 16);
  }
  for (const char* file : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
    const std::string text = ReadAll(root / file, kMaxPciIds);
    if (text.empty()) {
      continue;
    }
    const std::string_view all(text);
    std::uint32_t vendor = 0;
    bool wanted = false;  // a vendor line of a vendor present came last
    for (std::size_t start = 0; start < all.size();) {
      std::size_t end = all.find('\n', start);
      end = end == std::string_view::npos ? all.size() : end;
      const std::string_view line = all.substr(start, end - start);
      start = end + 1;
      if (line.empty() || line[0] == '#') {
        continue;
      }
      if (line[0] != '\t') {
        if (line.rfind("C ", 0) == 0) {
          break;  // the class section follows the vendors
        }
        const long id = line.size() > 6 ? IdAt(line) : -1;
        wanted = id >= 0 && vendors.count(static_cast<std::uint32_t>(id)) != 0;
        if (wanted) {
          vendor = static_cast<std::uint32_t>(id);
          names.vendors.emplace(vendor, std::string(line.substr(6)));
        }
      } else if (wanted && line.size() > 7 && line[1] != '\t') {
        const long device = IdAt(line.substr(1));
        const std::uint32_t key = vendor << 16 | static_cast<std::uint32_t>(device < 0 ? 0 : device);
        if (device >= 0 && present.count(key) != 0) {
          names.devices.emplace(key, std::string(line.substr(7)));
        }
      }
    }
    break;
  }
  return names;
}

const std::regex kPciAddress("[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-7]");
// Matches devices such as "1-2" and "1-2.4", but not their interfaces, such as "1-2:1.0".
const std::regex kUsbDevice("[0-9]+-[0-9]+(\\.[0-9]+)*");
const std::regex kUsbRootHub("usb[0-9]+");

UsbDevice ReadUsb(const fs::path& dir) {
  UsbDevice usb;
  usb.name = dir.filename().string();
  const std::size_t dash = usb.name.find('-');
  if (dash != std::string::npos) {
    // The port is the last number: 2 for "1-2", 4 for "1-2.4". A root hub's name has no dash and
    // sets no port.
    const std::size_t last = usb.name.find_last_of("-.");
    usb.port = std::atoi(usb.name.c_str() + last + 1);
  }
  usb.vendor_id = ReadLine(dir / "idVendor");
  usb.product_id = ReadLine(dir / "idProduct");
  usb.product = ReadLine(dir / "product");
  usb.manufacturer = ReadLine(dir / "manufacturer");
  usb.serial = ReadLine(dir / "serial");
  usb.version = ReadLine(dir / "version");
  usb.speed = ReadLine(dir / "speed");
  usb.hub = ReadLine(dir / "bDeviceClass") == "09";
  usb.ports = ReadInt(dir / "maxchild");
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // Only real folders are entered, so a link back up the tree cannot make the recursion endless.
    if (std::regex_match(name, kUsbDevice) && entry.is_directory(error) && !entry.is_symlink(error)) {
      usb.children.push_back(ReadUsb(entry.path()));
    }
  }
  std::sort(usb.children.begin(), usb.children.end(),
            [](const UsbDevice& a, const UsbDevice& b) { return a.port < b.port; });
  return usb;
}

PciDevice ReadPci(const fs::path& dir, const fs::path& root) {
  PciDevice pci;
  pci.address = dir.filename().string();
  pci.vendor = ReadHex(dir / "vendor");
  pci.device = ReadHex(dir / "device");
  pci.class_code = ReadHex(dir / "class");
  pci.subsystem_vendor = ReadHex(dir / "subsystem_vendor");
  pci.subsystem_device = ReadHex(dir / "subsystem_device");
  pci.revision = ReadHex(dir / "revision");
  pci.current_speed = NormalizeSpeed(ReadLine(dir / "current_link_speed"));
  pci.max_speed = NormalizeSpeed(ReadLine(dir / "max_link_speed"));
  pci.current_width = ReadInt(dir / "current_link_width");
  pci.max_width = ReadInt(dir / "max_link_width");
  pci.serial = ReadLine(dir / "serial_number");
  ReadConfigSpace(dir, &pci);
  std::error_code error;
  const fs::path driver = fs::read_symlink(dir / "driver", error);
  if (!error) {
    pci.driver = driver.filename().string();
    // The version belongs to the driver's module, whose name may differ ("virtio-pci" is "virtio_pci").
    const fs::path module = fs::read_symlink(root / "sys/bus/pci/drivers" / pci.driver / "module", error);
    std::string module_name = !error ? module.filename().string() : pci.driver;
    std::replace(module_name.begin(), module_name.end(), '-', '_');
    pci.driver_version = ReadLine(root / "sys/module" / module_name / "version");
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    const std::string child = entry.path().filename().string();
    if (entry.is_symlink(error) || !entry.is_directory(error)) {
      continue;
    }
    if (std::regex_match(child, kUsbRootHub)) {
      pci.root_hubs.push_back(ReadUsb(entry.path()));
    }
  }
  std::sort(pci.root_hubs.begin(), pci.root_hubs.end(), [](const UsbDevice& a, const UsbDevice& b) {
    return std::atoi(a.name.c_str() + 3) < std::atoi(b.name.c_str() + 3);
  });
  return pci;
}

std::string CpuInfoValue(const std::string& cpuinfo, const std::string& key) {
  std::istringstream in(cpuinfo);
  std::string line;
  while (std::getline(in, line)) {
    // Only the start of the line is compared, and the first match wins, so the first processor
    // speaks for all. A key that begins another key, as "model" does "model name", would take
    // whichever line comes first.
    if (line.rfind(key, 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const std::size_t first = line.find_first_not_of(" \t", colon + 1);
        return first == std::string::npos ? std::string() : line.substr(first);
      }
    }
  }
  return {};
}

// Places each device below its parent bridge, following the real paths the sysfs links point to.
void Nest(std::vector<std::pair<fs::path, PciDevice>>& devices, Machine* machine) {
  std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    return std::distance(a.first.begin(), a.first.end()) > std::distance(b.first.begin(), b.first.end());
  });
  // Deepest first: each device moves into its parent, which is still in the list.
  std::vector<bool> placed(devices.size(), false);
  // A bridge's children lie deeper and have moved into it before its own turn, so moving it takes
  // the whole branch along. Without that order a child could look for a parent already moved away.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const fs::path parent = devices[i].first.parent_path();
    for (std::size_t j = 0; j < devices.size(); ++j) {
      if (j != i && !placed[j] && devices[j].first == parent) {
        devices[j].second.children.push_back(std::move(devices[i].second));
        placed[i] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (!placed[i]) {
      machine->pci.push_back(std::move(devices[i].second));
    }
  }
  const auto by_address = [](const PciDevice& a, const PciDevice& b) { return a.address < b.address; };
  std::sort(machine->pci.begin(), machine->pci.end(), by_address);
  // Pointers are taken only after their vector is sorted and has stopped growing; sorting later
  // would leave them on other devices.
  std::vector<PciDevice*> pending;
  for (PciDevice& device : machine->pci) {
    pending.push_back(&device);
  }
  while (!pending.empty()) {
    PciDevice* device = pending.back();
    pending.pop_back();
    std::sort(device->children.begin(), device->children.end(), by_address);
    for (PciDevice& child : device->children) {
      pending.push_back(&child);
    }
  }
}

}  // namespace

Machine ReadMachine(const std::string& root_text) {
  const fs::path root(root_text.empty() ? "/" : root_text);
  Machine machine;
  machine.hostname = ReadLine(root / "proc/sys/kernel/hostname");
  const std::string cpuinfo = ReadAll(root / "proc/cpuinfo", kMaxCpuInfo);
  machine.cpu_vendor = CpuInfoValue(cpuinfo, "vendor_id");
  machine.cpu_brand = CpuInfoValue(cpuinfo, "model name");
  // The processor's own (base) frequency, not what an idling core runs at just now.
  const fs::path cpufreq = root / "sys/devices/system/cpu/cpu0/cpufreq";
  double khz = std::atof(ReadLine(cpufreq / "base_frequency").c_str());
  if (khz <= 0) {
    khz = std::atof(ReadLine(cpufreq / "cpuinfo_max_freq").c_str());
  }
  machine.cpu_mhz = khz > 0 ? khz / 1000 : std::atof(CpuInfoValue(cpuinfo, "cpu MHz").c_str());
  for (std::size_t at = cpuinfo.find("processor"); at != std::string::npos;
       at = cpuinfo.find("\nprocessor", at + 1)) {
    ++machine.cpu_threads;
  }
  machine.board_vendor = ReadLine(root / "sys/class/dmi/id/board_vendor");
  machine.board_model = ReadLine(root / "sys/class/dmi/id/board_name");
  std::ifstream meminfo(root / "proc/meminfo");
  std::string key;
  while (meminfo >> key) {
    if (key == "MemTotal:") {
      meminfo >> machine.memory_kb;
      break;
    }
  }
  machine.kernel = ReadLine(root / "proc/sys/kernel/osrelease");

  std::vector<std::pair<fs::path, PciDevice>> devices;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "sys/bus/pci/devices", error)) {
    if (!std::regex_match(entry.path().filename().string(), kPciAddress)) {
      continue;
    }
    const fs::path real = fs::canonical(entry.path(), error);
    if (error) {
      error.clear();
      continue;
    }
    devices.emplace_back(real, ReadPci(real, root));
  }
  std::set<std::uint32_t> present;
  for (const auto& [path, pci] : devices) {
    present.insert(pci.vendor << 16 | pci.device);
  }
  const PciNames names = ReadPciIds(root, present);
  for (auto& [path, pci] : devices) {
    if (const auto vendor = names.vendors.find(pci.vendor); vendor != names.vendors.end()) {
      pci.vendor_name = vendor->second;
    }
    if (const auto name = names.devices.find(pci.vendor << 16 | pci.device); name != names.devices.end()) {
      pci.name = name->second;
    }
  }
  Nest(devices, &machine);
  return machine;
}

}  // namespace hwinfo
