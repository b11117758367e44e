#include "firmware/usb3/camera_fw.h"

#include "firmware/usb3/vendor_request.h"
#include "platform/usb3_protocol.h"
#include "util/error.h"

namespace ostrel {
namespace {

constexpr std::uint32_t kSilentPauseMs = 100;

}  // namespace

void CameraFW::OpenCamera(int kind) {
  if (kind == 0) {
    kind = kDriverVelmoraUsb;
  }
  if (kind != kDriverVelmoraUsb) {
    throw Error("Unknown driver");
  }
  device = OpenDeviceUSB30(ports_, device_index);
  if (!device) {
    throw Error("Can not open USB3 device using velmora driver");
  }
  if (!device->handle || !device->overlapped) {
    device.reset();
    throw Error("Can not open USB3 device using velmora driver - invalid device NOVL");
  }
  device->bulk_commands = bulk_setting;
}

void CameraFW::CloseCamera() {
  if (device && driver_kind == kDriverVelmoraUsb) {
    CloseDeviceUSB30(device);
  }
}

void CameraFW::ReopenCamera() {
  OpenCamera(driver_kind == 0 ? kDriverVelmoraUsb : driver_kind);
}

Usb3Device& CameraFW::Device() {
  if (!device) {
    throw Error("Can not open USB3 device using velmora driver");
  }
  return *device;
}

void CameraFW::WriteSPI(std::uint32_t address, const std::uint8_t* data, std::uint32_t length, int target) {
  if (ostrel::WriteSPI(Device(), address, data, length, target) != 0) {
    throw Error("WriteSPI does not respond1");
  }
}

void CameraFW::ReadSPI(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length, int target) {
  if (ostrel::ReadSPI(Device(), address, buffer, length, target) != 0) {
    throw Error("Read device_info fails");
  }
}

void CameraFW::c2iWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  if (ostrel::c2iWrite(Device(), address, data, length) != 0) {
    throw Error("c2iWrite does not respond");
  }
}

void CameraFW::LoadFW_From_Buffer(const std::uint8_t* image, std::uint32_t size) {
  if (ostrel::LoadFW_From_Buffer(Device(), image, size) != 0) {
    throw Error("Error loading emergency FW");
  }
}

std::uint16_t CameraFW::GetCpuVersion() {
  std::uint16_t version = 0;
  if (ostrel::GetCpuVersion(Device(), &version) != 0) {
    throw Error("Error getting CPU version");
  }
  return version;
}

bool CameraFW::IsFirmwareAlive() {
  if (!device) {
    return false;
  }
  if (VendorRequest(*device, usb3::request::kLiveness, 0, 0, nullptr, 0, true, true) != 0) {
    if (ports_.clock != nullptr) {
      ports_.clock->SleepMs(kSilentPauseMs);
    }
    if (driver_kind == kDriverVelmoraUsb) {
      CloseDeviceUSB30(device);
    }
    return false;
  }
  std::uint8_t running = 0;
  if (VendorRequest(*device, usb3::request::kRunning, 0, 0, &running, 1, false, true) != 0) {
    return false;
  }
  return running != 0;
}

void CameraFW::SendReset() {
  if (device) {
    ostrel::SendReset(*device);
  }
}

}  // namespace ostrel
