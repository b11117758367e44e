#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "firmware/usb3/flash_primitives.h"
#include "firmware/usb3/usb3_device.h"
#include "util/fixed_text.h"

namespace ostrel {

// The direct updater's way into one USB3 camera: the open device and what selects it, and the flash
// operations as calls that throw the failure texts the updater reports.
class CameraFW {
 public:
  static constexpr int kDriverVelmoraUsb = 1;  // USB3_DRV_VELMORA_USB, the only driver that can be opened

  explicit CameraFW(const Usb3Ports& ports) : ports_(ports) {}

  std::unique_ptr<Usb3Device> device;
  bool bulk_setting = true;  // copied into the device every time it is opened
  std::uint16_t device_index = 0;
  // The path of the device a selection chose: opened by it, so that a device joining or leaving the bus
  // after the selection cannot shift another camera under the chosen index. Empty: the index alone.
  std::string selected_path;
  // Where the selected device is, when it was chosen by its place: it is found there again after it
  // enumerates anew (a started emergency firmware).
  std::string selected_location;
  int driver_kind = kDriverVelmoraUsb;
  FixedText<21> serial{"def_serial"};
  FixedText<65> model{"def_model"};
  bool new_bootloader = false;

  void OpenCamera(int kind);
  void CloseCamera();
  // Closes the device for good, also within a session: after a failure it is opened afresh.
  void DiscardCamera() { device.reset(); }
  void ReopenCamera();
  // The open device; throws when none is open.
  Usb3Device& Device();

  void WriteSPI(std::uint32_t address, const std::uint8_t* data, std::uint32_t length, int target);
  void ReadSPI(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length, int target);
  void c2iWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
  void LoadFW_From_Buffer(const std::uint8_t* image, std::uint32_t size);
  std::uint16_t GetCpuVersion();
  // True when the controller answers and reports its firmware running; a silent device is closed.
  bool IsFirmwareAlive();
  void SendReset();

  // A command to the STM32 firmware with the program's own identifier counter; status 0 and 2 both pass.
  void McuCommand(std::uint16_t command, std::uint8_t* answer);
  std::uint16_t GetMcuVersion();
  // Opens the camera, reads both supply readings and closes it: volts and amperes.
  void ReadVoltages(float* voltage, float* current);
  void GlobalEraseFlashC51(std::uint32_t size);
  void WriteC51Flash(const std::uint8_t* image, std::uint32_t length);
  // The C8051 firmware version: 4 bytes of flash at address 5.
  std::uint32_t c51ReadFlash();
  void WriteEepromC51(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
  // The EEPROM content version: 4 bytes at 0xFC0E.
  std::uint32_t ReadEepromC51();

  const Usb3Ports& ports() const { return ports_; }

 private:
  Usb3Ports ports_;
};

// The camera opened for one scope and closed on every way out of it, whatever is thrown; left by an
// exception, the device is discarded rather than kept for the next read.
class OpenedCamera {
 public:
  explicit OpenedCamera(CameraFW& camera) : camera_(camera), exceptions_(std::uncaught_exceptions()) {
    camera_.OpenCamera(camera_.driver_kind);
  }
  ~OpenedCamera() {
    if (std::uncaught_exceptions() > exceptions_) {
      camera_.DiscardCamera();
    } else {
      camera_.CloseCamera();
    }
  }
  OpenedCamera(const OpenedCamera&) = delete;
  OpenedCamera& operator=(const OpenedCamera&) = delete;

 private:
  CameraFW& camera_;
  int exceptions_;
};

}  // namespace ostrel
