#include "diagnostics/usb_host_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "util/ascii_text.h"
#include "util/fixed_text.h"
#include "util/unique_fd.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// sysfs attributes and /proc names are short; anything longer is not what we look for.
constexpr std::size_t kMaxAttribute = 256;
// Bounds on the walks, so that a strange tree cannot keep a scan cycle busy.
constexpr int kMaxUsbDevices = 4096;
constexpr int kMaxHubLevels = 8;
constexpr long kMaxOpenFilesLooked = 200000;

// The first line of a small file, without its line end; empty when it cannot be read.
std::string ReadAttribute(const fs::path& path) {
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    return {};
  }
  char text[kMaxAttribute];
  const ssize_t length = read(file.get(), text, sizeof text);
  const std::string line(text, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
  return line.substr(0, line.find('\n'));
}

std::optional<long> ReadNumber(const fs::path& path) {
  const std::string text = ReadAttribute(path);
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

bool SameHex(std::string_view a, std::string_view b) {
  return EqualIgnoringAsciiCase(a, b);
}

// A USB device's folder (not an interface's, whose names hold a colon): it has a bus number.
bool IsUsbDevice(const fs::path& dir) {
  return fs::exists(dir / "busnum");
}

}  // namespace

UsbDeviceIndex::UsbDeviceIndex(const fs::path& root, const std::string& vendor) {
  std::error_code error;
  fs::directory_iterator entries(root / "sys/bus/usb/devices", error);
  int looked = 0;
  for (; !error && entries != fs::directory_iterator() && looked < kMaxUsbDevices;
       entries.increment(error), ++looked) {
    const std::string name = entries->path().filename().string();
    if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0) {
      continue;  // an interface, or a root hub
    }
    // The serial number first: hubs and many other devices have none.
    const std::string serial = ReadAttribute(entries->path() / "serial");
    if (serial.empty() || !SameHex(ReadAttribute(entries->path() / "idVendor"), vendor)) {
      continue;
    }
    const bool known = by_serial_.count(serial) != 0;
    by_serial_[serial] = known ? fs::path() : entries->path();  // two devices claim it: neither is meant
  }
}

std::optional<UsbDevicePlace> UsbDeviceIndex::Find(const std::string& serial) const {
  const auto found = by_serial_.find(serial);
  if (found == by_serial_.end() || found->second.empty()) {
    return std::nullopt;
  }
  std::error_code error;
  const fs::path dir = fs::canonical(found->second, error);
  const std::optional<long> bus = ReadNumber(dir / "busnum");
  const std::optional<long> number = ReadNumber(dir / "devnum");
  if (error || !bus || !number || *bus < 1 || *bus > 999 || *number < 1 || *number > 999) {
    return std::nullopt;  // its numbers make no device node
  }
  return UsbDevicePlace{found->second.filename().string(), Format("/dev/bus/usb/%03ld/%03ld", *bus, *number),
                        dir};
}

std::vector<std::string> AutosuspendOnPath(const UsbDevicePlace& place) {
  std::vector<std::string> on;
  fs::path dir = place.dir;
  for (int level = 0; level <= kMaxHubLevels && IsUsbDevice(dir); ++level, dir = dir.parent_path()) {
    if (ReadAttribute(dir / "power/control") == "auto") {
      on.push_back(dir.filename().string());
    }
  }
  return on;
}

bool LinkPowerManagementOn(const UsbDevicePlace& place) {
  return ReadAttribute(place.dir / "power/usb3_hardware_lpm_u1") == "enabled" ||
         ReadAttribute(place.dir / "power/usb3_hardware_lpm_u2") == "enabled";
}

std::optional<NodeHolder> FindNodeHolder(const fs::path& root, const std::string& node) {
  // On this PC's own /proc this program is no other program.
  const long self = root == "/" ? static_cast<long>(getpid()) : 0;
  std::error_code error;
  fs::directory_iterator processes(root / "proc", error);
  long looked = 0;
  for (; !error && processes != fs::directory_iterator(); processes.increment(error)) {
    const std::string name = processes->path().filename().string();
    long pid = 0;
    const auto [end, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (bad != std::errc() || end != name.data() + name.size() || pid == self) {
      continue;
    }
    // Another user's processes do not show their open files: they are passed over.
    std::error_code unreadable;
    fs::directory_iterator files(processes->path() / "fd", unreadable);
    for (; !unreadable && files != fs::directory_iterator(); files.increment(unreadable)) {
      if (++looked > kMaxOpenFilesLooked) {
        return std::nullopt;
      }
      std::error_code no_link;
      if (fs::read_symlink(files->path(), no_link) == node && !no_link) {
        return NodeHolder{ReadAttribute(processes->path() / "comm"), pid};
      }
    }
  }
  return std::nullopt;
}

}  // namespace ostrel
