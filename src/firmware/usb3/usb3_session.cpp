/*
 * Holds idle devices by path: Take moves ownership out and Keep moves it back in.
 */
#include "firmware/usb3/usb3_session.h"

#include "firmware/usb3/usb3_device.h"

namespace ostrel {

// Defined where Usb3Device is complete, which destroying the map's unique_ptr values requires.
Usb3Session::Usb3Session() = default;

Usb3Session::~Usb3Session() = default;

std::unique_ptr<Usb3Device> Usb3Session::Take(const std::string& device_path) {
  const auto kept = idle_.find(device_path);
  if (kept == idle_.end()) {
    return nullptr;
  }
  std::unique_ptr<Usb3Device> device = std::move(kept->second);
  idle_.erase(kept);
  return device;
}

void Usb3Session::Keep(std::unique_ptr<Usb3Device> device) {
  if (device) {
    const std::string path = device->device_path.str();
    // Replaces, and so closes, a device already kept under this path.
    idle_[path] = std::move(device);
  }
}

}  // namespace ostrel
