#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/fw_updater.h"
#include "firmware/usb3/camera_fw.h"
#include "firmware/usb3/flash_layout.h"
#include "firmware/usb3/flash_targets.h"

namespace ostrel {

// The updater of the USB3 cameras without the camera library: it erases, writes and verifies each firmware
// kind in its memory through the controller's vendor requests, starts emergency firmware in the controller's
// RAM, dumps the device-information area, resets the camera and reads the current versions. Every operation
// opens the camera at its start and closes it at its end; failures are thrown as message texts.
class FW_Updater_USB30 : public FW_Updater {
 public:
  explicit FW_Updater_USB30(const Usb3Ports& ports);

  bool no_signature = false;  // leave the boot image's signature erased after programming kind 1
  CameraFW camera;

  void SelectCameraByPath(const std::string& path) override;
  void SelectCameraBySN(const std::string& serial) override;
  void SelectCameraByLocation(const std::string& location) override;
  std::string GetCurrentFirmwareVersion(std::size_t capacity) override;
  void UpdateFirmware() override;
  void VerifyFirmware() override;
  void EmergencyBoot() override { FirmwareOperation(3); }
  void ResetCamera() override;
  void DumpFlash() override { FirmwareOperation(4); }
  std::string GetCameraModel(std::size_t capacity) override;
  void SetCameraModel(const std::string& model) override { camera.model = model; }
  virtual void SelectCameraByIndex(int index);
  // The device in its boot loader that a repair is for: the one at `location` (the hardware report's), else
  // the only one present (or, with no location, the only USB3 device there is). Throws when none is
  // present, or when several are and none is at `location`: a camera that runs its firmware beside it is
  // never chosen.
  void SelectBootLoaderDevice(const std::string& location);

  // 1 verify, 2 write (erase, program, verify), 3 emergency boot, 4 dump.
  void FirmwareOperation(int operation);

  // Where each firmware kind lives: its memory, its address and its largest image.
  KindPlace PlaceOf(std::int32_t kind, const FlashLayout& layout) const;

 private:
  struct Image {
    std::vector<std::uint8_t> bytes;  // with slack after the meaningful size
    std::uint32_t size = 0;
    std::uint32_t eeprom_start = 0;
    std::uint32_t eeprom_stop = 0;
  };

  void PrepareCpu2();
  void Progress(int percent);
  void Status(const std::string& text);
  void Wait(std::uint32_t ms);
  Image ObtainImage(int operation, const KindPlace& place, const FlashLayout& layout);
  // The information partition as the camera holds it, with the kind's edit applied.
  void ReadInformationPartition(Image* image, const KindPlace& place);
  // The bytes of the image that go into the memory.
  struct Range {
    std::uint32_t from;
    std::uint32_t to;
  };
  static Range RangeOf(const Image& image, const KindPlace& place);
  FlashSteps Steps();
  void Write(Image& image, const KindPlace& place);
  void Verify(const Image& image, const KindPlace& place);
  // The length a C8051 image states in its header, refused beyond the image or the region.
  static std::uint32_t C51Length(const Image& image, const KindPlace& place);
  void Emergency(const Image& image);
  void Dump(const KindPlace& place);
  // Selects the first camera whose path or location contains the text.
  void SelectByText(const std::string& text, bool by_path);
  // The serial number the open camera's information partition holds, in the form it is selected by.
  std::string ReadSerialNumber();
  std::string ReadVersion(std::size_t capacity);
};

}  // namespace ostrel
