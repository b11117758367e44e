#include "firmware/fw_updater_usb30.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "firmware/firmware_file.h"
#include "firmware/serial_number_codec.h"
#include "firmware/usb3/mcu_channels.h"
#include "platform/settings.h"
#include "platform/usb3_protocol.h"
#include "util/error.h"
#include "util/file_handle.h"
#include "util/fixed_text.h"
#include "util/running_log.h"

namespace ostrel {
namespace {

constexpr std::uint32_t kBlock = 64;
constexpr std::uint32_t kC51Block = 512;
constexpr std::uint32_t kSector = usb3::spi::kSectorSize;
constexpr std::uint32_t kLayoutAddress = 0x40000;
constexpr std::uint32_t kPartitionAddress = 0x50000;
constexpr std::uint32_t kPartitionSize = 0x10000;
constexpr std::uint32_t kPartitionHeader = 304;
constexpr std::uint32_t kFlagWordOffset = 288;
constexpr std::uint32_t kSerialOffset = 292;
constexpr std::uint32_t kCpu2Address = 0x8000000;
constexpr std::uint32_t kC2Region = 0x2000;
constexpr std::uint32_t kC2Page = 512;
constexpr std::uint32_t kStm32Sectors[] = {0x4000,  0x4000,  0x4000,  0x4000,
                                           0x10000, 0x20000, 0x20000, 0x20000};
constexpr std::uint32_t kRestartWaitMs = 10000;
constexpr std::uint32_t kC51WriteWaitMs = 4000;
constexpr std::uint32_t kSettleMs = 1000;
constexpr int kConnectWaits = 40;
constexpr std::uint32_t kAliveWindowMs = 40000;
constexpr std::uint32_t kAlivePollMs = 100;
constexpr std::uint32_t kBeforeAliveMs = 500;
constexpr std::uint32_t kManifestBytes = 72;
constexpr std::size_t kSelectionText = 261;

bool IsSpiKind(std::int32_t kind) {
  return kind == 1 || kind == 10 || kind == 11 || kind == 20 || kind == 30 || (kind >= 50 && kind <= 53);
}

}  // namespace

std::vector<std::uint8_t> FlashLayout::Bytes() const {
  std::vector<std::uint8_t> bytes(kWords * 4);
  for (std::size_t i = 0; i < kWords; ++i) {
    usb3::PutWordAt(bytes.data() + 4 * i, words[i]);
  }
  return bytes;
}

FlashLayout BuildFlashLayout(std::int32_t camera_type) {
  if (camera_type < 0 || camera_type > 3) {
    throw Error("Unsupported camera type");
  }
  FlashLayout layout;
  auto& w = layout.words;
  w[0] = 1;
  w[1] = 96;
  w[3] = camera_type == 1 ? 0x800000 : 0x400000;
  w[5] = 0x40000;
  w[6] = 0x40000;
  w[7] = 0x10000;
  w[8] = kPartitionAddress;
  w[9] = kPartitionSize;
  w[10] = 0x60000;
  if (camera_type == 1) {
    w[11] = 0x300000;
    w[12] = 0x360000;
    w[13] = 0x200000;
    w[14] = 0x560000;
    w[15] = 0x80000;
    w[16] = 0x60000;
    w[17] = 0x300000;
  } else if (camera_type == 3) {
    w[11] = 0xA0000;
    w[12] = 0x100000;
    w[13] = 0x200000;
    w[14] = 0x300000;
    w[15] = 0x40000;
  } else {
    w[11] = 0xA0000;
    w[12] = 0x100000;
    w[13] = 0x100000;
    w[14] = 0x200000;
    w[15] = 0x40000;
    w[16] = 0x240000;
    w[17] = 0xA0000;
  }
  return layout;
}

FW_Updater_USB30::FW_Updater_USB30(const Usb3Ports& ports) : camera(ports) {}

FW_Updater_USB30::KindPlace FW_Updater_USB30::PlaceOf(std::int32_t kind, const FlashLayout& layout) const {
  switch (kind) {
    case 1:
      return {0, 0x40000};
    case 2:
    case 5:
      return {kCpu2Address, 0x80000};
    case 3:
      return {0, 0x10000};
    case 4:
      return {fw_start, 0x10000};
    case 6:
      return {0, kC2Region};
    case 10:
      return {0x60000, layout.region_a_size()};
    case 11:
      return {layout.region_d_address(), layout.region_d_size()};
    case 20:
      return {layout.region_c_address(), layout.region_c_size()};
    case 30:
      return {kLayoutAddress, 0x10000};
    case 50:
    case 51:
    case 52:
    case 53:
      return {kPartitionAddress, kPartitionSize};
    default:
      throw Error("Unsupported firmware type");
  }
}

void FW_Updater_USB30::Progress(int percent) {
  if (progress) {
    progress(percent, user_value);
  }
}

void FW_Updater_USB30::Status(const std::string& text) {
  if (step_status) {
    step_status(text);
  }
}

void FW_Updater_USB30::Wait(std::uint32_t ms) {
  if (camera.ports().clock != nullptr) {
    camera.ports().clock->SleepMs(ms);
  }
}

void FW_Updater_USB30::SelectCameraByIndex(int index) {
  camera.device_index = static_cast<std::uint16_t>(index);
  camera.selected_path.clear();
}

bool FW_Updater_USB30::ResetCamera() {
  const OpenedCamera opened(camera);
  if (camera_type == 1 && cpu2SetToReset(camera.Device()) != 0) {
    throw Error("cpu2SetToReset error");
  }
  camera.SendReset();
  return true;
}

std::string FW_Updater_USB30::GetCameraModel(std::size_t) {
  throw Error("Function GetCameraModel is not implemented for this camera.");
}

void FW_Updater_USB30::PrepareCpu2() {
  // The second microcontroller is told (partition flag bit 2) that new firmware comes, and restarted.
  firmware_kind = 52;
  try {
    FirmwareOperation(kOperationProgram);
  } catch (const Error&) {
    firmware_kind = 2;
    throw;
  }
  firmware_kind = 2;
  ResetCamera();
  Status(Format("Waiting for the camera to restart (%u s)...", kRestartWaitMs / 1000));
  Wait(kRestartWaitMs);
}

bool FW_Updater_USB30::UpdateFirmware() {
  if (firmware_kind == 2) {
    PrepareCpu2();
  }
  const bool result = FirmwareOperation(kOperationProgram);
  if (firmware_kind == 2 || firmware_kind == 5) {
    Status(Format("Waiting for the camera to restart (%u s)...", kRestartWaitMs / 1000));
    Wait(kRestartWaitMs);
  }
  return result;
}

bool FW_Updater_USB30::VerifyFirmware() {
  if (firmware_kind == 2) {
    PrepareCpu2();
    FirmwareOperation(kOperationVerify);
    return true;
  }
  if (firmware_kind == 3 || firmware_kind == 4 || firmware_kind == 5) {
    FirmwareOperation(kOperationVerify);
    return true;
  }
  return FirmwareOperation(kOperationVerify);
}

bool FW_Updater_USB30::FirmwareOperation(int operation) {
  if (operation < kOperationVerify || operation > kOperationDump) {
    throw Error("Unsupported firmware operation");
  }
  {
    const OpenedCamera opened(camera);
    const FlashLayout layout = BuildFlashLayout(camera_type);
    const KindPlace place = PlaceOf(firmware_kind, layout);
    Image image = ObtainImage(operation, place, layout);
    switch (operation) {
      case kOperationVerify:
        Verify(image, place);
        break;
      case kOperationProgram:
        Write(image, place);
        break;
      case kOperationEmergency:
        Emergency(image);
        break;
      default:
        Dump(place);
        break;
    }
    Progress(100);
  }
  return true;
}

FW_Updater_USB30::Image FW_Updater_USB30::ObtainImage(int operation, const KindPlace& place,
                                                      const FlashLayout& layout) {
  Image image;
  if (firmware_kind >= 50 && firmware_kind <= 53) {
    EditInformationPartition(&image, place);
    return image;
  }
  if (operation == kOperationDump) {
    if (file_name.empty()) {
      throw Error("Invalid filename");
    }
    image.size = place.largest;
    return image;
  }
  if (firmware_kind == 30) {
    image.bytes = layout.Bytes();
    image.size = static_cast<std::uint32_t>(image.bytes.size());
    return image;
  }
  if (file_name.empty()) {
    throw Error("Invalid filename");
  }
  FirmwareFile file = LoadCheckedFile(file_name, hex, is_protected, "Error file checksum");
  if (file.data.empty()) {
    throw Error("Error getting fw data");
  }
  image.size = ProgrammedSize(file, is_protected);
  if (image.size == 0) {
    throw Error("Error zero size of file");
  }
  if (image.size > place.largest) {
    throw Error("Error invalid file size for selected firmware");
  }
  image.bytes = std::move(file.data);
  // The EEPROM range stays inside the image.
  image.eeprom_stop = fw_stop != 0 ? std::min(fw_stop, image.size) : image.size;
  image.eeprom_start = std::min(fw_start, image.eeprom_stop);
  return image;
}

void FW_Updater_USB30::EditInformationPartition(Image* image, const KindPlace& place) {
  image->bytes.assign(kPartitionSize, 0);
  camera.ReadSPI(place.address, image->bytes.data(), kPartitionSize, kTargetFlash);
  std::uint8_t* header = image->bytes.data();
  const std::uint32_t format = usb3::WordAt(header);
  Log("InfoPartition format version %d\n", static_cast<int>(format));
  if (format == 1) {
    Log("InfoPartition format auto upgrade to version 2\n");
    usb3::PutWordAt(header + kFlagWordOffset, 0);
    usb3::PutWordAt(header, 2);
  } else if (format != 2 && format != 3) {
    throw Error("Format of current partition is not supported");
  }
  if (firmware_kind != 53) {
    const std::uint32_t bit = 1u << (firmware_kind - 50);
    std::uint32_t flags = usb3::WordAt(header + kFlagWordOffset) & ~bit;
    const bool set = firmware_kind == 52 || std::strtol(file_name.c_str(), nullptr, 10) != 0;
    if (set) {
      flags |= bit;
    }
    usb3::PutWordAt(header + kFlagWordOffset, flags);
  }
  usb3::PutWordAt(header + 4, kPartitionHeader);
  image->size = kPartitionSize;
}

void FW_Updater_USB30::Write(Image& image, const KindPlace& place) {
  Usb3Device& device = camera.Device();
  const std::uint32_t size = image.size;
  if (IsSpiKind(firmware_kind)) {
    std::array<std::uint8_t, 2> signature{};
    if (firmware_kind == 1) {
      // The boot image becomes bootable only once everything else has been written and verified.
      std::copy_n(image.bytes.begin(), 2, signature.begin());
      image.bytes[0] = 0xFF;
      image.bytes[1] = 0xFF;
    }
    const std::uint32_t sectors = (place.largest + kSector - 1) / kSector;
    // A 64 KB sector takes up to about half a second to erase.
    Status(Format("Erasing %u KB of flash (up to %u s)...", sectors * (kSector / 1024), (sectors + 1) / 2));
    for (std::uint32_t i = 0; i < sectors; ++i) {
      if (SectorErase(device, place.address / kSector + i) != 0) {
        throw Error("SectorErase does not respond");
      }
      Progress(static_cast<int>(i * 33 / sectors));
    }
    for (std::uint32_t offset = 0; offset < size; offset += kBlock) {
      camera.WriteSPI(place.address + offset, image.bytes.data() + offset, std::min(kBlock, size - offset),
                      kTargetFlash);
      Progress(static_cast<int>(33 + static_cast<std::uint64_t>(offset) * 33 / size));
    }
    VerifySpi(image.bytes.data(), size, place.address);
    if (firmware_kind == 1 && !no_signature) {
      std::copy(signature.begin(), signature.end(), image.bytes.begin());
      camera.WriteSPI(place.address, image.bytes.data(), std::min(kBlock, size), kTargetFlash);
      VerifySpi(image.bytes.data(), std::min<std::uint32_t>(2, size), place.address);
    }
    return;
  }
  switch (firmware_kind) {
    case 2:
    case 5: {
      std::uint32_t count = 0;
      for (std::uint32_t total = 0; total < place.largest && count < std::size(kStm32Sectors); ++count) {
        total += kStm32Sectors[count];
      }
      Status(Format("Erasing the microcontroller's flash (%u sectors, up to %u s)...", count, count * 2));
      Wait(kSettleMs);
      for (std::uint32_t sector = 0; sector < count; ++sector) {
        if (PageEraseSTM32F4XX(device, sector, sector == 0) != 0) {
          throw Error("cpu2PageErase error");
        }
        Progress(static_cast<int>(sector * 33 / count));
      }
      if (cpu2Write(device, kCpu2Address, image.bytes.data(), size) != 0) {
        throw Error("cpu2Write does not respond1");
      }
      Progress(66);
      VerifyCpu2(image.bytes.data(), size);
      if (firmware_kind == 5) {
        if (cpu2SetToReset(device) != 0) {
          throw Error("cpu2SetToReset error");
        }
      } else {
        camera.SendReset();
      }
      return;
    }
    case 3: {
      Wait(kSettleMs);
      const std::uint32_t length = C51Length(image, place);
      Status(Format("Writing the microcontroller's flash (about %u s)...",
                    (kSettleMs + kC51WriteWaitMs + kSettleMs) / 1000));
      camera.GlobalEraseFlashC51(length);
      camera.WriteC51Flash(image.bytes.data(), length);
      Wait(kC51WriteWaitMs);
      camera.CloseCamera();
      Wait(kSettleMs);
      camera.OpenCamera(camera.driver_kind);
      VerifyC51(image.bytes.data(), length);
      return;
    }
    case 4:
      camera.WriteEepromC51(image.eeprom_start, image.bytes.data() + image.eeprom_start,
                            image.eeprom_stop - image.eeprom_start);
      VerifyEeprom(image);
      return;
    default: {  // 6: the C8051 over C2, its whole 8 KB region
      for (std::uint32_t page = 0; page < kC2Region / kC2Page; ++page) {
        if (c2iPageErase(device, page) != 0) {
          throw Error("c2iPageErase does not respond");
        }
      }
      std::vector<std::uint8_t> region(kC2Region, 0);  // beyond the image: the loader's zero fill
      std::copy_n(image.bytes.begin(), std::min<std::size_t>(image.bytes.size(), kC2Region), region.begin());
      camera.c2iWrite(0, region.data(), kC2Region);
      Progress(66);
      VerifyC2(image.bytes.data(), size);
      return;
    }
  }
}

std::uint32_t FW_Updater_USB30::C51Length(const Image& image, const KindPlace& place) {
  // The image states its own length (big-endian in bytes 1 and 2); a file cannot vouch for more bytes
  // than it holds, nor for more than the region takes.
  if (image.size < 3 || image.bytes.size() < image.size) {
    throw Error("Error invalid file size for selected firmware");
  }
  const std::uint32_t length = static_cast<std::uint32_t>(image.bytes[1] << 8 | image.bytes[2]);
  if (length > image.size || length > place.largest) {
    throw Error("Error invalid file size for selected firmware");
  }
  return length;
}

void FW_Updater_USB30::Verify(const Image& image, const KindPlace& place) {
  switch (firmware_kind) {
    case 2:
    case 5:
      // (The second microcontroller is compared with its own flash, whichever of its two kinds.)
      VerifyCpu2(image.bytes.data(), image.size);
      if (firmware_kind == 2) {
        camera.SendReset();
      }
      return;
    case 3:
      VerifyC51(image.bytes.data(), C51Length(image, place));
      return;
    case 4:
      VerifyEeprom(image);
      return;
    case 6:
      VerifyC2(image.bytes.data(), image.size);
      return;
    default:
      VerifySpi(image.bytes.data(), image.size, place.address);
      return;
  }
}

void FW_Updater_USB30::Compare(const std::uint8_t* read, const std::uint8_t* expected, std::uint32_t offset,
                               std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    if (read[i] != expected[offset + i]) {
      Log("FW verify check error addr x%x read x%02x, exp x%02x\n", offset + i, read[i],
          expected[offset + i]);
      throw Error("FW verify check error");
    }
  }
}

void FW_Updater_USB30::VerifySpi(const std::uint8_t* image, std::uint32_t size, std::uint32_t address) {
  Log("FW flash verifying size:x%x\n", size);
  std::array<std::uint8_t, kBlock> block{};
  for (std::uint32_t offset = 0; offset < size; offset += kBlock) {
    const std::uint32_t length = std::min(kBlock, size - offset);
    camera.ReadSPI(address + offset, block.data(), length, kTargetFlash);
    Compare(block.data(), image, offset, length);
    Progress(static_cast<int>(67 + static_cast<std::uint64_t>(offset) * 33 / size));
  }
}

void FW_Updater_USB30::VerifyCpu2(const std::uint8_t* image, std::uint32_t size) {
  Log("FW flash verifying size:x%x\n", size);
  std::array<std::uint8_t, kBlock> block{};
  for (std::uint32_t offset = 0; offset < size; offset += kBlock) {
    if (cpu2Read(camera.Device(), kCpu2Address + offset, block.data(), offset == 0) != 0) {
      throw Error("cpu2Read does not respond2");
    }
    Compare(block.data(), image, offset, std::min(kBlock, size - offset));
    Progress(static_cast<int>(67 + static_cast<std::uint64_t>(offset) * 33 / size));
  }
}

void FW_Updater_USB30::VerifyC2(const std::uint8_t* image, std::uint32_t size) {
  Log("FW flash verifying size:x%x\n", size);
  std::array<std::uint8_t, kBlock> block{};
  for (std::uint32_t offset = 0; offset < size; offset += kBlock) {
    if (c2iRead(camera.Device(), offset, block.data(), offset == 0) != 0) {
      throw Error("c2iRead does not respond");
    }
    Compare(block.data(), image, offset, std::min(kBlock, size - offset));
    Progress(static_cast<int>(67 + static_cast<std::uint64_t>(offset) * 33 / size));
  }
}

void FW_Updater_USB30::VerifyC51(const std::uint8_t* image, std::uint32_t length) {
  Log("FW flash verifying size:x%x\n", length);
  std::vector<std::uint8_t> block(kC51Block);
  for (std::uint32_t offset = 0; offset < length; offset += kC51Block) {
    const std::uint32_t chunk = std::min(kC51Block, length - offset);
    if (c51ReadFlash(camera.Device(), offset, block.data(), chunk) != 0) {
      throw Error("c51ReadFlash does not respond");
    }
    Compare(block.data(), image, offset, chunk);
    Progress(static_cast<int>(67 + static_cast<std::uint64_t>(offset) * 33 / length));
  }
}

void FW_Updater_USB30::VerifyEeprom(const Image& image) {
  const std::uint32_t size = image.eeprom_stop - image.eeprom_start;
  Log("FW flash verifying size:x%x\n", size);
  std::array<std::uint8_t, kBlock> block{};
  for (std::uint32_t offset = image.eeprom_start; offset < image.eeprom_stop; offset += kBlock) {
    const std::uint32_t chunk = std::min(kBlock, image.eeprom_stop - offset);
    if (ReadEepromC51_PG(camera.Device(), offset, block.data(), chunk) != 0) {
      throw Error("ReadEepromC51_PG does not respond");
    }
    Compare(block.data(), image.bytes.data(), offset, chunk);
    Progress(static_cast<int>(67 + static_cast<std::uint64_t>(offset - image.eeprom_start) * 33 / size));
  }
}

void FW_Updater_USB30::Emergency(const Image& image) {
  camera.LoadFW_From_Buffer(image.bytes.data(), image.size);
  camera.CloseCamera();
  Status(Format("Waiting for the camera to start the emergency firmware (up to %u s)...",
                kConnectWaits + (kBeforeAliveMs + kAliveWindowMs) / 1000));
  const Usb3Ports& ports = camera.ports();
  for (int waits = 0; CountDevicesUSB30(ports) == 0; ++waits) {
    if (waits == kConnectWaits + 1) {
      throw Error("Camera not connected");
    }
    Wait(1000);
    Progress(waits * 100 / kConnectWaits);
  }
  Wait(kBeforeAliveMs);
  Clock* clock = ports.clock;
  const std::uint32_t start = clock != nullptr ? clock->NowMs() : 0;
  bool opened = false;
  bool alive = false;
  for (std::uint32_t elapsed = 0; elapsed < kAliveWindowMs && !alive;
       elapsed = clock != nullptr ? clock->NowMs() - start : elapsed + kAlivePollMs) {
    Wait(kAlivePollMs);
    try {
      camera.OpenCamera(camera.driver_kind);
      opened = true;
      alive = camera.IsFirmwareAlive();
    } catch (const Error&) {
      // Not back yet.
    }
    Progress(static_cast<int>(static_cast<std::uint64_t>(elapsed) * 100 / kAliveWindowMs));
  }
  if (!opened) {
    throw Error("Can not open OpenDeviceUSB30");
  }
  if (!alive) {
    throw Error("Timeout re-opening device");
  }
}

void FW_Updater_USB30::Dump(const KindPlace& place) {
  if (firmware_kind != 30) {
    throw Error("Invalid file type");
  }
  Log("FW flash size:x%x\n", place.largest);
  const FileHandle file(std::fopen(file_name.c_str(), "wb"));
  if (!file) {
    throw Error("WriteFile - Can not open output file");
  }
  std::array<std::uint8_t, kBlock> block{};
  for (std::uint32_t offset = 0; offset < place.largest; offset += kBlock) {
    camera.ReadSPI(place.address + offset, block.data(), kBlock, kTargetFlash);
    if (std::fwrite(block.data(), 1, kBlock, file.get()) != kBlock) {
      throw Error("WriteFile - Can not open output file");
    }
    Progress(static_cast<int>(67 + static_cast<std::uint64_t>(offset) * 33 / place.largest));
  }
}

void FW_Updater_USB30::SelectByText(const std::string& text, bool by_path) {
  const char* name = by_path ? "SelectCameraByPath" : "SelectCameraByLocation";
  if (camera.driver_kind != CameraFW::kDriverVelmoraUsb) {
    throw Error(Format("%s - Selected driver is not USB3_DRV_VELMORA_USB", name));
  }
  // The enumeration names every device's path and location: no device needs opening to be compared. An
  // empty text (a camera whose path is unknown) is contained in every path and so names no device.
  const std::vector<Usb3Driver::Interface> present =
      text.empty() ? std::vector<Usb3Driver::Interface>() : ListDevicesUSB30(camera.ports());
  for (std::size_t index = 0; index < present.size(); ++index) {
    const FixedText<kSelectionText> copy(by_path ? present[index].device_path : present[index].location);
    if (copy.view().find(text) != std::string_view::npos) {
      camera.device_index = static_cast<std::uint16_t>(index);
      camera.selected_path = present[index].device_path;
      return;
    }
    Log("%s - not-selected:%s\n", name, copy.c_str());
  }
  throw Error(Format("%s - Camera not found", name));
}

void FW_Updater_USB30::SelectCameraByPath(const std::string& path) {
  SelectByText(path, true);
}

void FW_Updater_USB30::SelectCameraByLocation(const std::string& location) {
  SelectByText(location, false);
}

void FW_Updater_USB30::SelectCameraBySN(const std::string& serial) {
  if (camera.driver_kind != CameraFW::kDriverVelmoraUsb) {
    throw Error("SelectCameraBySN - Selected driver is not USB3_DRV_VELMORA_USB");
  }
  const std::vector<Usb3Driver::Interface> present = ListDevicesUSB30(camera.ports());
  if (present.empty()) {
    throw Error("SelectCameraBySN - Camera not found");
  }
  for (std::size_t index = 0; index < present.size(); ++index) {
    // Each device is asked by its own path: a device that cannot be opened (another program's, or one
    // this user may not open) is passed over rather than ending the search.
    camera.device_index = static_cast<std::uint16_t>(index);
    camera.selected_path = present[index].device_path;
    std::unique_ptr<OpenedCamera> opened;
    try {
      opened = std::make_unique<OpenedCamera>(camera);
    } catch (const Error& error) {
      Log("SelectCameraBySN - not-opened:%s (%s)\n", present[index].device_path.c_str(), error.what());
      continue;
    }
    std::string text;
    try {
      text = ReadSerialNumber();
    } catch (const Error&) {
      camera.selected_path.clear();
      throw;
    }
    opened.reset();
    if (text.find(serial) != std::string::npos) {
      return;
    }
    Log("SelectCameraBySN - not-selected:%s\n", text.c_str());
  }
  camera.selected_path.clear();
  throw Error("SelectCameraBySN - Camera not found");
}

std::string FW_Updater_USB30::ReadSerialNumber() {
  std::vector<std::uint8_t> table(96);
  camera.ReadSPI(kLayoutAddress, table.data(), 96, kTargetFlash);
  std::vector<std::uint8_t> header(kPartitionHeader);
  camera.ReadSPI(usb3::WordAt(table.data() + 32), header.data(), kPartitionHeader, kTargetFlash);
  PackedSerialNumber packed{usb3::WordAt(header.data() + kSerialOffset),
                            usb3::WordAt(header.data() + kSerialOffset + 4)};
  char encoded[13] = {};
  EncodeSerialNumber(packed, encoded);
  std::string text = encoded;
  Log("\n Decoded SN: %s\n", text.c_str());
  if (CheckSerialNumber(packed) != 0) {
    Log("Camera uses older serial number format\n");
    text = Format("%08X", usb3::WordAt(header.data() + 12));
    Log("Actual camera serial: %s\n", text.c_str());
  } else {
    Log("Valid serial\n");
  }
  return text;
}

std::string FW_Updater_USB30::GetCurrentFirmwareVersion(std::size_t capacity) {
  if (capacity < 10) {
    throw Error("Version buffer is too small");
  }
  std::string version;
  {
    const OpenedCamera opened(camera);
    version = ReadVersion(capacity);
  }
  std::vector<char> cut(capacity, '\0');
  CopyCut(cut.data(), capacity, version);
  return cut.data();
}

std::string FW_Updater_USB30::ReadVersion(std::size_t capacity) {
  const bool decimal = camera.model.view().rfind("PE", 0) == 0;
  const auto major_minor = [decimal](std::uint32_t v) {
    return decimal ? Format("%02d.%02d", static_cast<int>(v >> 8), static_cast<int>(v & 0xFF))
                   : Format("%02X.%02X", v >> 8, v & 0xFF);
  };
  switch (firmware_kind) {
    case 1:
      return major_minor(camera.GetCpuVersion());
    case 2:
    case 5:
      return major_minor(camera.GetMcuVersion());
    case 3:
    case 4: {
      const std::uint32_t v = firmware_kind == 3 ? camera.c51ReadFlash() : camera.ReadEepromC51();
      return Format("%02x.%02x", (v >> 8) & 0xFF, v & 0xFF);
    }
    case 10:
    case 11: {
      if (camera_type > 3 || camera_type < 0) {
        throw Error("GetCurrentFirmwareVersion: Unsupported camera type");
      }
      std::array<std::uint8_t, 4> bytes{};
      const std::uint32_t address = camera_type == 1 ? 11 : 1;
      const std::uint32_t length = camera_type == 1 || camera_type == 3 ? 4 : 2;
      camera.ReadSPI(address, bytes.data(), length, kTargetRegister);
      const std::uint32_t v = usb3::WordAt(bytes.data());
      return Format("%02X.%02X", v >> 8, v & 0xFF);
    }
    case 20: {
      const FlashLayout layout = BuildFlashLayout(camera_type);
      std::array<std::uint8_t, kManifestBytes> bytes{};
      camera.ReadSPI(layout.region_c_address(), bytes.data(), kManifestBytes, kTargetFlash);
      return Format("%02d.%02d.%02d", bytes[11], bytes[10], bytes[8] | bytes[9] << 8);
    }
    case 100: {
      if (capacity < 20) {
        throw Error("Small buffer for id");
      }
      const std::uint16_t command = Hex16Setting(settings::kIdentifierCommand);
      const std::uint8_t zero[2] = {0, 0};
      const std::uint8_t command_bytes[2] = {static_cast<std::uint8_t>(command),
                                             static_cast<std::uint8_t>(command >> 8)};
      const std::uint8_t one[2] = {1, 0};
      camera.WriteSPI(0x1D, zero, 2, kTargetRegister);
      camera.WriteSPI(0x1E, command_bytes, 2, kTargetRegister);
      camera.WriteSPI(0x1F, one, 2, kTargetRegister);
      std::string id;
      for (const std::uint32_t reg : {0x1Fu, 0x1Eu, 0x1Du}) {
        std::array<std::uint8_t, 2> bytes{};
        camera.ReadSPI(reg, bytes.data(), 2, kTargetRegister);
        id += Format("%04x", bytes[0] | bytes[1] << 8);
      }
      return id;
    }
    case 101: {
      std::array<std::uint8_t, 12> id{};
      if (GetMcuId(camera.Device(), id.data()) != 0) {
        throw Error("Get SID2 failed");
      }
      std::string text;
      for (const std::uint8_t byte : id) {
        text += Format("%02x", byte);
      }
      return text;
    }
    default:
      throw Error("GetCurrentFirmwareVersion: Unsupported firmware type");
  }
}

}  // namespace ostrel
