/*
 * Wraps one camera's open device and turns nonzero results of the low-level functions into thrown
 * errors. OpenCamera has to come before the flash calls, which get the device through Device() and
 * so throw while none is open; IsFirmwareAlive and SendReset accept a missing device. ReadVoltages
 * opens and closes the camera itself through OpenedCamera. The new_bootloader flag is handed to
 * both the C8051 erase and the C8051 write, so it has to be set before the erase.
 */
#include "firmware/usb3/camera_fw.h"

#include "firmware/usb3/mcu_channels.h"
#include "firmware/usb3/vendor_request.h"
#include "platform/usb3_protocol.h"
#include "util/error.h"

#include <array>
#include <atomic>

namespace ostrel {
namespace {

constexpr std::uint32_t kSilentPauseMs = 100;
constexpr std::uint16_t kMcuStatusAlsoAccepted = 2;
constexpr std::uint32_t kC51VersionAddress = 5;
constexpr std::uint32_t kEepromVersionAddress = 0xFC0E;

// The identifier of McuCommand: one counter for the whole program.
std::atomic<std::uint16_t> mcu_command_identifier{0};

}  // namespace

// Kind 0 stands for the default driver. A selected path wins over the index; the index is used
// only when the path is empty.
void CameraFW::OpenCamera(int kind) {
  if (kind == 0) {
    kind = kDriverVelmoraUsb;
  }
  if (kind != kDriverVelmoraUsb) {
    throw Error("Unknown driver");
  }
  device = selected_path.empty() ? OpenDeviceUSB30(ports_, device_index)
                                 : OpenDeviceUSB30ByPath(ports_, selected_path);
  if (!device) {
    throw Error("Can not open USB3 device using velmora driver");
  }
  // A device without its handle or overlapped structure is dropped before the throw, so that later
  // calls to Device() fail cleanly instead of using it.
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
  // The ostrel:: prefix picks the free function; inside the class the bare name would find this
  // member, which takes no device. The same holds for the other calls written this way.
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

// Asks in two steps: first whether the controller answers at all, then whether it reports its
// firmware running. Only a failed first step closes the device; after a failed second step it
// stays open.
bool CameraFW::IsFirmwareAlive() {
  if (!device) {
    return false;
  }
  if (VendorRequest(*device, usb3::request::kLiveness, 0, 0, nullptr, 0, true, true) != 0) {
    // The pause is skipped when the ports carry no clock.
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

// Without an open device nothing is sent and nothing is thrown.
void CameraFW::SendReset() {
  if (device) {
    ostrel::SendReset(*device);
  }
}

// Sends one command and checks the answer's prefix at byte 0, its status at byte 4 and its
// identifier at byte 6. The caller's buffer must hold kMcuAnswerCapacity bytes, and the payload
// starts after the answer header.
void CameraFW::McuCommand(std::uint16_t command, std::uint8_t* answer) {
  // The atomic increment gives concurrent callers different identifiers; the counter wraps to 0
  // after 65535.
  const std::uint16_t id = mcu_command_identifier++;
  std::array<std::uint8_t, usb3::mcu::kCommandSize> message = McuCommandMessage(command, id);
  std::uint16_t received = 0;
  if (u3VrReqBulkBid(Device(), usb3::request::kMcuCommand, message.data(), usb3::mcu::kCommandSize, answer,
                     kMcuAnswerCapacity, &received, true) != 0) {
    throw Error("MCU Communication ERROR u3VrReqBulkBid");
  }
  const std::span<const std::uint8_t> bytes(answer, kMcuAnswerCapacity);
  if (usb3::Get16(bytes, 0) != usb3::mcu::kPrefix) {
    throw Error("MCU Communication ERROR Prefix");
  }
  const std::uint16_t status = usb3::Get16(bytes, 4);
  if (status != usb3::mcu::kAckOk && status != kMcuStatusAlsoAccepted) {
    throw Error("MCU Communication ERROR ack");
  }
  // An answer with another identifier belongs to a different command, so its payload must not be
  // taken for this one.
  if (usb3::Get16(bytes, 6) != id) {
    throw Error("MCU Communication ERROR req_id");
  }
}

std::uint16_t CameraFW::GetMcuVersion() {
  std::uint16_t version = 0;
  if (ostrel::GetMcuVersion(Device(), &version) != 0) {
    throw Error("CameraFW::SendCommandToStmMcu failed");
  }
  return version;
}

// The outputs are written only after both readings succeeded and the camera was closed; when a
// command throws, they keep their old values.
void CameraFW::ReadVoltages(float* voltage, float* current) {
  std::array<std::uint8_t, kMcuAnswerCapacity> answer{};
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  {
    const OpenedCamera opened(*this);
    McuCommand(usb3::mcu::kSupplyVoltage, answer.data());
    // The first reading is taken out at once, because the second command reuses the same answer
    // buffer.
    first = usb3::Get16(answer, usb3::mcu::kAnswerHeaderSize);
    McuCommand(usb3::mcu::kSupplyCurrent, answer.data());
    second = usb3::Get16(answer, usb3::mcu::kAnswerHeaderSize);
  }
  *voltage = SupplyVoltage(first);
  *current = SupplyCurrent(second);
}

void CameraFW::GlobalEraseFlashC51(std::uint32_t size) {
  if (GlobalEraseFlashC51_PG(Device(), size, new_bootloader) != 0) {
    throw Error("c51Erase error");
  }
}

void CameraFW::WriteC51Flash(const std::uint8_t* image, std::uint32_t length) {
  if (WriteC51Falsh_PG(Device(), image, length, new_bootloader) != 0) {
    throw Error("c51WriteFlash does not respond");
  }
}

std::uint32_t CameraFW::c51ReadFlash() {
  std::array<std::uint8_t, 4> bytes{};
  if (ostrel::c51ReadFlash(Device(), kC51VersionAddress, bytes.data(), 4) != 0) {
    throw Error("c51ReadFlash does not respond");
  }
  return usb3::WordAt(bytes.data());
}

void CameraFW::WriteEepromC51(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  if (WriteEepromC51_PG(Device(), address, data, length) != 0) {
    throw Error("WriteEepromC51_PG does not respond");
  }
}

std::uint32_t CameraFW::ReadEepromC51() {
  std::array<std::uint8_t, 4> bytes{};
  if (ReadEepromC51_PG(Device(), kEepromVersionAddress, bytes.data(), 4) != 0) {
    throw Error("ReadEepromC51_PG does not respond");
  }
  return usb3::WordAt(bytes.data());
}

}  // namespace ostrel
