#include "firmware/usb3/usb3_device.h"

#include <algorithm>
#include <array>
#include <thread>

#include "firmware/usb3/usb3_log.h"
#include "firmware/usb3/usb3_session.h"
#include "firmware/usb3/vendor_request.h"
#include "platform/usb3_protocol.h"
#include "util/error.h"

namespace ostrel {
namespace {

constexpr int kMaxPerClass = 255;
constexpr std::size_t kMaxLocation = 511;
// The wait after a USB3 device is opened, before it answers requests.
constexpr std::uint32_t kDeviceSettleMs = 200;
constexpr std::uint8_t kRequestVersion = 0xC0;
// Each opening mostly waits out its settle: the cameras of a full list (64, the most a PC shows) are opened
// side by side, so that the cycle waits one settle, not one for each batch.
constexpr std::size_t kMaxOpeningsAtOnce = 64;

// The lock's name: the device path with every backslash replaced by a vertical bar, as every program that
// shares these cameras derives it.
std::string LockName(const std::string& device_path) {
  std::string name = device_path;
  std::replace(name.begin(), name.end(), '\\', '|');
  return name;
}

// Opens one present interface: both handles, its lock, the settle wait and the controller's version.
std::unique_ptr<Usb3Device> OpenInterface(const Usb3Ports& ports, const Usb3Driver::Interface& chosen) {
  auto device = std::make_unique<Usb3Device>();
  device->ports = ports;
  device->handle = ports.driver->Open(chosen.device_path, false);
  if (!device->handle) {
    return nullptr;
  }
  device->overlapped = ports.driver->Open(chosen.device_path, true);
  if (!device->overlapped || chosen.location.size() > kMaxLocation) {
    return nullptr;  // the record's handles close with it
  }
  device->device_path = chosen.device_path;
  device->boot_loader = chosen.boot_loader;
  device->location = chosen.location;
  device->hRWMutex = NamedLock::Open(LockName(device->device_path.str()),
                                     [&] { return ports.driver->OpenLock(chosen.device_path); });
  if (!device->hRWMutex) {
    return nullptr;
  }

  device->bulk_commands = true;
  if (ports.clock != nullptr) {
    ports.clock->SleepMs(kDeviceSettleMs);
  }
  UsbSpeed speed = UsbSpeed::kSuper;
  if (device->handle->Speed(&speed) == 0) {
    device->high_speed = speed == UsbSpeed::kHigh;
  }
  std::array<std::uint8_t, 2> version{};
  u3VrReqBulk(*device, kRequestVersion, 0, 0, version.data(), 2, false, true);
  device->fw_version = usb3::Get16(version, 0);
  return device;
}

}  // namespace

Usb3Ports Usb3PortsOf(const Ports& ports, std::function<void()> on_lock_held, Usb3Session* session) {
  return Usb3Ports{.driver = ports.usb3,
                   .clock = ports.clock,
                   .debug = ports.debug,
                   .session = session,
                   .settings = ports.settings,
                   .on_lock_held = std::move(on_lock_held)};
}

int CountDevicesUSB30(const Usb3Ports& ports) {
  return static_cast<int>(ListDevicesUSB30(ports).size());
}

std::vector<Usb3Driver::Interface> ListDevicesUSB30(const Usb3Ports& ports) {
  std::vector<Usb3Driver::Interface> all;
  if (ports.driver == nullptr) {
    return all;
  }
  for (const Usb3InterfaceClass interface_class :
       {Usb3InterfaceClass::kControllerDriver, Usb3InterfaceClass::kCameraDriver}) {
    std::vector<Usb3Driver::Interface> found = ports.driver->EnumeratePresent(interface_class);
    // Each class is cut before it is appended, so 300 and 2 found interfaces give 257 entries, the
    // second class starting at index 255.
    found.resize(std::min<std::size_t>(found.size(), kMaxPerClass));
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

std::unique_ptr<Usb3Device> OpenDeviceUSB30(const Usb3Ports& ports, int index) {
  const std::vector<Usb3Driver::Interface> present = ListDevicesUSB30(ports);
  if (index < 0 || index >= static_cast<int>(present.size())) {
    return nullptr;
  }
  return OpenInterface(ports, present[static_cast<std::size_t>(index)]);
}

std::unique_ptr<Usb3Device> OpenDeviceUSB30ByPath(const Usb3Ports& ports, const std::string& device_path) {
  if (ports.session != nullptr) {
    // The kept device leaves the session here and skips both enumeration and the settle wait.
    if (std::unique_ptr<Usb3Device> kept = ports.session->Take(device_path)) {
      return kept;
    }
  }
  for (const Usb3Driver::Interface& present : ListDevicesUSB30(ports)) {
    if (present.device_path == device_path) {
      return OpenInterface(ports, present);
    }
  }
  return nullptr;
}

std::vector<std::unique_ptr<Usb3Device>> OpenDevicesUSB30ByPath(
    const Usb3Ports& ports, const std::vector<std::string>& device_paths) {
  // Sized up front so that each thread writes only its own slot of a vector that never grows; a
  // path without a thread keeps its null.
  std::vector<std::unique_ptr<Usb3Device>> opened(device_paths.size());
  const std::vector<Usb3Driver::Interface> present = ListDevicesUSB30(ports);
  // At most kMaxOpeningsAtOnce threads at a time, each of them waiting for its device.
  for (std::size_t first = 0; first < device_paths.size(); first += kMaxOpeningsAtOnce) {
    // The threads are joined when this vector goes out of scope at the end of each pass, so one
    // batch ends before the next begins and all slots are final at the return: 40 paths run as 16,
    // 16 and 8.
    std::vector<std::jthread> openers;
    for (std::size_t i = first; i < std::min(device_paths.size(), first + kMaxOpeningsAtOnce); ++i) {
      const auto interface =
          std::find_if(present.begin(), present.end(),
                       [&](const Usb3Driver::Interface& one) { return one.device_path == device_paths[i]; });
      if (interface != present.end()) {
        openers.emplace_back([&, i, interface] { opened[i] = OpenInterface(ports, *interface); });
      }
    }
  }
  return opened;
}

void CloseDeviceUSB30(std::unique_ptr<Usb3Device>& device) {
  if (device && device->ports.session != nullptr) {
    // The move leaves the pointer null, so the reset below closes the device only when no session
    // took it.
    device->ports.session->Keep(std::move(device));
  }
  device.reset();
}

int LockResourceAccess(Usb3Device& device) {
  if (!device.hRWMutex) {
    Usb3Log(device.ports.debug, "hRWMutex failed\r\n");
    return 1;
  }
  const NamedLock::Result result = device.hRWMutex->TryLockFor(device.lock_wait_ms);
  if (result == NamedLock::Result::kLocked) {
    return 0;
  }
  if (result == NamedLock::Result::kTimeout || result == NamedLock::Result::kHeldElsewhere) {
    Usb3Log(device.ports.debug, "LockResourceAccess Error: timeout\n");
  }
  // Another program kept the camera's lock all that time: it holds the camera.
  if (result == NamedLock::Result::kHeldElsewhere && device.ports.on_lock_held) {
    device.ports.on_lock_held();
  }
  Usb3Log(device.ports.debug, "hRWMutex failed\r\n");
  return 1;
}

HeldCameraLock::HeldCameraLock(Usb3Device& device) : lock_(device.hRWMutex) {
  if (LockResourceAccess(device) != 0) {
    throw Error(kHeldText);
  }
}

void UnlockResourceAccess(Usb3Device& device) {
  if (device.hRWMutex) {
    device.hRWMutex->Unlock();
  }
}

}  // namespace ostrel
