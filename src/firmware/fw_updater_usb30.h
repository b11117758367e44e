#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/fw_updater.h"
#include "firmware/usb3/camera_fw.h"

namespace ostrel {

// The SPI flash layout of a camera type (96 bytes, 24 words), written to the camera as its
// device-information area.
struct FlashLayout {
  static constexpr std::size_t kWords = 24;
  std::array<std::uint32_t, kWords> words{};

  std::uint32_t region_a_size() const { return words[11]; }
  std::uint32_t region_c_address() const { return words[14]; }
  std::uint32_t region_c_size() const { return words[15]; }
  std::uint32_t region_d_address() const { return words[16]; }
  std::uint32_t region_d_size() const { return words[17]; }
  std::vector<std::uint8_t> Bytes() const;
};
// Throws "Unsupported camera type" for a type other than 0 to 3.
FlashLayout BuildFlashLayout(std::int32_t camera_type);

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
  bool UpdateFirmware() override;
  bool VerifyFirmware() override;
  bool EmergencyBoot() override { return FirmwareOperation(3); }
  bool ResetCamera() override;
  bool DumpFlash() override { return FirmwareOperation(4); }
  std::string GetCameraModel(std::size_t capacity) override;
  virtual void SelectCameraByIndex(int index);

  // 1 verify, 2 write (erase, program, verify), 3 emergency boot, 4 dump.
  bool FirmwareOperation(int operation);

  // Where each firmware kind lives: its address and its largest image.
  struct KindPlace {
    std::uint32_t address;
    std::uint32_t largest;
  };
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
  void EditInformationPartition(Image* image, const KindPlace& place);
  void Write(Image& image, const KindPlace& place);
  void Verify(const Image& image, const KindPlace& place);
  void VerifySpi(const std::uint8_t* image, std::uint32_t size, std::uint32_t address);
  void VerifyCpu2(const std::uint8_t* image, std::uint32_t size);
  void VerifyC2(const std::uint8_t* image, std::uint32_t size);
  void VerifyC51(const std::uint8_t* image, std::uint32_t length);
  // The length a C8051 image states in its header, refused beyond the image or the region.
  static std::uint32_t C51Length(const Image& image, const KindPlace& place);
  void VerifyEeprom(const Image& image);
  void Compare(const std::uint8_t* read, const std::uint8_t* expected, std::uint32_t offset,
               std::uint32_t length);
  void Emergency(const Image& image);
  void Dump(const KindPlace& place);
  // Selects the first camera whose path or location contains the text.
  void SelectByText(const std::string& text, bool by_path);
  // The serial number the open camera's information partition holds, in the form it is selected by.
  std::string ReadSerialNumber();
  std::string ReadVersion(std::size_t capacity);
};

}  // namespace ostrel
