#include "firmware/fw_updater_usb30.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "firmware/firmware_file.h"
#include "firmware/serial_number_codec.h"
#include "firmware/usb3/flash_primitives.h"
#include "firmware/usb3/flash_targets.h"
#include "firmware/usb3/mcu_channels.h"
#include "inventory/camera_family.h"
#include "platform/settings.h"
#include "platform/usb3_protocol.h"
#include "util/error.h"
#include "util/file_handle.h"
#include "util/fixed_text.h"
#include "util/running_log.h"

namespace ostrel {
namespace {

constexpr std::uint32_t kBlock = 64;
constexpr std::uint32_t kRestartWaitMs = 10000;
// Waits this long or longer show their time passing on the progress bar.
constexpr std::uint32_t kShownWaitMs = 1000;
constexpr int kConnectWaits = 40;
constexpr std::uint32_t kAliveWindowMs = 40000;
constexpr std::uint32_t kAlivePollMs = 100;
constexpr std::uint32_t kBeforeAliveMs = 500;
constexpr std::uint32_t kManifestBytes = 72;
constexpr std::size_t kSelectionText = 261;

}  // namespace

FW_Updater_USB30::FW_Updater_USB30(const Usb3Ports& ports) : camera(ports) {
  scramble_key = ScrambleKey::Of(*ports.settings);
}

KindPlace FW_Updater_USB30::PlaceOf(std::int32_t kind, const FlashLayout& layout) const {
  return PlaceOfKind(kind, layout, fw_start);
}

FlashSteps FW_Updater_USB30::Steps() {
  return FlashSteps{[this](int percent) { Progress(percent); },
                    [this](const std::string& text) { Status(text); },
                    [this](std::uint32_t ms) { Wait(ms); }};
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

// Only waits of a second or more are announced: the 10000 ms restart is, the 100 ms polls are not.
// Without a clock the call returns at once, after the announcement.
void FW_Updater_USB30::Wait(std::uint32_t ms) {
  if (ms >= kShownWaitMs && wait_started) {
    wait_started(ms);
  }
  if (camera.ports().clock != nullptr) {
    camera.ports().clock->SleepMs(ms);
  }
}

void FW_Updater_USB30::SelectCameraByIndex(int index) {
  camera.device_index = static_cast<std::uint16_t>(index);
  camera.selected_path.clear();
  camera.selected_location.clear();
}

void FW_Updater_USB30::SelectBootLoaderDevice(const std::string& location) {
  if (camera.driver_kind != CameraFW::kDriverVelmoraUsb) {
    throw Error("SelectBootLoaderDevice - Selected driver is not USB3_DRV_VELMORA_USB");
  }
  const std::vector<Usb3Driver::Interface> present = ListDevicesUSB30(camera.ports());
  std::vector<std::size_t> loaders;
  std::vector<std::size_t> at_location;
  for (std::size_t index = 0; index < present.size(); ++index) {
    if (present[index].boot_loader) {
      loaders.push_back(index);
      if (!location.empty() && present[index].location == location) {
        at_location.push_back(index);
      }
    }
  }
  // A lone device that does not say it runs the boot loader is the one meant when the user asked for the
  // emergency update with no camera listed (the placeholder is only made then).
  if (loaders.empty() && present.size() == 1 && location.empty()) {
    loaders.push_back(0);
  }
  const std::vector<std::size_t>& chosen = at_location.size() == 1 ? at_location : loaders;
  if (chosen.empty()) {
    throw Error("SelectBootLoaderDevice - No USB3 camera in its boot loader was found");
  }
  if (chosen.size() > 1) {
    throw Error(
        Format("SelectBootLoaderDevice - %zu USB3 cameras are in their boot loader and none is at %s: "
               "connect only the camera to repair",
               chosen.size(), location.empty() ? "a known place" : location.c_str()));
  }
  camera.device_index = static_cast<std::uint16_t>(chosen.front());
  camera.selected_path = present[chosen.front()].device_path;
  camera.selected_location = present[chosen.front()].location;
  Log("SelectBootLoaderDevice - selected:%s\n", camera.selected_location.c_str());
}

void FW_Updater_USB30::ResetCamera() {
  const OpenedCamera opened(camera);
  if (camera_type == 1 && cpu2SetToReset(camera.Device()) != 0) {
    throw Error("cpu2SetToReset error");
  }
  camera.SendReset();
}

std::string FW_Updater_USB30::GetCameraModel(std::size_t) {
  throw Error("Function GetCameraModel is not implemented for this camera.");
}

// Runs the kind 52 operation by changing firmware_kind for its duration. The field must be 2 again
// afterwards, also when an Error passes through, because the callers go on to program or verify
// kind 2 with it.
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

void FW_Updater_USB30::UpdateFirmware() {
  if (firmware_kind == 2) {
    PrepareCpu2();
  }
  FirmwareOperation(kOperationProgram);
  if (firmware_kind == 2 || firmware_kind == 5) {
    Status(Format("Waiting for the camera to restart (%u s)...", kRestartWaitMs / 1000));
    Wait(kRestartWaitMs);
  }
}

void FW_Updater_USB30::VerifyFirmware() {
  if (firmware_kind == 2) {
    PrepareCpu2();
  }
  FirmwareOperation(kOperationVerify);
}

void FW_Updater_USB30::FirmwareOperation(int operation) {
  if (operation < kOperationVerify || operation > kOperationDump) {
    throw Error("Unsupported firmware operation");
  }
  {
    const OpenedCamera opened(camera);
    // Programming and verifying hold the camera's lock throughout; the emergency start resets the device,
    // which comes back under another path (and lock).
    std::optional<HeldCameraLock> held;
    if (operation == kOperationProgram || operation == kOperationVerify) {
      held.emplace(camera.Device());
    }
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
}

FW_Updater_USB30::Image FW_Updater_USB30::ObtainImage(int operation, const KindPlace& place,
                                                      const FlashLayout& layout) {
  Image image;
  if (firmware_kind >= 50 && firmware_kind <= 53) {
    ReadInformationPartition(&image, place);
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
  FirmwareFile file = LoadCheckedFile(file_name, hex, is_protected, scramble_key, "Error file checksum");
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

void FW_Updater_USB30::ReadInformationPartition(Image* image, const KindPlace& place) {
  image->bytes.assign(kPartitionSize, 0);
  camera.ReadSPI(place.address, image->bytes.data(), kPartitionSize, kTargetFlash);
  // Kind 52 always announces new firmware to the second microcontroller; 50 and 51 take the bit's value
  // from the file name field.
  const bool set = firmware_kind == 52 || std::strtol(file_name.c_str(), nullptr, 10) != 0;
  // For an empty name or one that does not start with a number strtol gives 0, so the value counts
  // as not set, while "1" counts as set.
  EditInformationPartition(image->bytes, firmware_kind, set);
  image->size = kPartitionSize;
}

FW_Updater_USB30::Range FW_Updater_USB30::RangeOf(const Image& image, const KindPlace& place) {
  switch (place.memory) {
    case FlashMemory::kC8051Flash:
      return {0, C51Length(image, place)};
    case FlashMemory::kC8051Eeprom:
      return {image.eeprom_start, image.eeprom_stop};
    default:
      return {0, image.size};
  }
}

// The range is worked out before Erase, so a C8051 image with a bad stated length throws while the
// flash is still untouched.
void FW_Updater_USB30::Write(Image& image, const KindPlace& place) {
  const FlashSteps steps = Steps();
  const Range range = RangeOf(image, place);
  const std::unique_ptr<FlashTarget> target = MakeFlashTarget(camera, place, steps, range.to);
  std::array<std::uint8_t, 2> signature{};
  if (firmware_kind == 1) {
    // The boot image becomes bootable only once everything else has been written and verified.
    std::copy_n(image.bytes.begin(), 2, signature.begin());
    // Erased flash reads as 0xFF, so these two places stay unprogrammed and can be written later
    // without another erase.
    image.bytes[0] = 0xFF;
    image.bytes[1] = 0xFF;
  }
  target->Erase();
  target->Write(image.bytes, range.from, range.to);
  VerifyFlash(*target, image.bytes.data(), range.from, range.to, steps);
  // With no_signature set the two bytes stay 0xFF. Otherwise the first block, up to 64 bytes, is
  // written again: its other bytes repeat what is already there, so only the first two change and
  // only they are compared again.
  if (firmware_kind == 1 && !no_signature) {
    std::copy(signature.begin(), signature.end(), image.bytes.begin());
    camera.WriteSPI(place.address, image.bytes.data(), std::min(kBlock, image.size), kTargetFlash);
    VerifyFlash(*target, image.bytes.data(), 0, std::min<std::uint32_t>(2, image.size), steps);
  }
  if (firmware_kind == 5) {
    if (cpu2SetToReset(camera.Device()) != 0) {
      throw Error("cpu2SetToReset error");
    }
  } else if (firmware_kind == 2) {
    camera.SendReset();
  }
}

// For kind 1 the first two bytes are compared as well, since only Write blanks them. An image
// programmed with no_signature therefore differs here unless its own first two bytes are 0xFF.
void FW_Updater_USB30::Verify(const Image& image, const KindPlace& place) {
  const FlashSteps steps = Steps();
  const Range range = RangeOf(image, place);
  // (The second microcontroller is compared with its own flash, whichever of its two kinds.)
  VerifyFlash(*MakeFlashTarget(camera, place, steps, range.to), image.bytes.data(), range.from, range.to,
              steps);
  if (firmware_kind == 2) {
    camera.SendReset();
  }
}

std::uint32_t FW_Updater_USB30::C51Length(const Image& image, const KindPlace& place) {
  // The image states its own length (big-endian in bytes 1 and 2); a file cannot vouch for more bytes
  // than it holds, nor for more than the region takes.
  if (image.size < 3 || image.bytes.size() < image.size) {
    throw Error("Error invalid file size for selected firmware");
  }
  // Bytes 0x1F and 0x40 give 0x1F40, a length of 8000; the file and the region must both be at
  // least that large. The size check above makes sure that both bytes exist.
  const std::uint32_t length = static_cast<std::uint32_t>(image.bytes[1] << 8 | image.bytes[2]);
  if (length > image.size || length > place.largest) {
    throw Error("Error invalid file size for selected firmware");
  }
  return length;
}

void FW_Updater_USB30::Emergency(const Image& image) {
  camera.LoadFW_From_Buffer(image.bytes.data(), image.size);
  camera.CloseCamera();
  Status(Format("Waiting for the camera to start the emergency firmware (up to %u s)...",
                kConnectWaits + (kBeforeAliveMs + kAliveWindowMs) / 1000));
  const Usb3Ports& ports = camera.ports();
  // The started firmware enumerates anew, under another path: a camera chosen by its place is looked for
  // there again (another camera beside it is never taken for it); else any device will do, as when it
  // was the only one.
  const auto back = [&] {
    if (camera.selected_location.empty()) {
      return CountDevicesUSB30(ports) != 0;
    }
    for (const Usb3Driver::Interface& present : ListDevicesUSB30(ports)) {
      if (present.location == camera.selected_location && !present.boot_loader) {
        camera.selected_path = present.device_path;
        return true;
      }
    }
    return false;
  };
  for (int waits = 0; !back(); ++waits) {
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

// Opening with "wb" empties an existing file before the first read, and a failure midway leaves a
// partial file behind. Reads go in whole blocks, so a region of 100 bytes would give a file of
// 128.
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
      camera.selected_location.clear();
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
    // A device in its boot loader holds no serial number to ask for (its flash is not read): it is passed
    // over, so that a broken camera beside the wanted one does not end the search.
    if (present[index].boot_loader) {
      Log("SelectCameraBySN - not-selected:%s (boot loader)\n", present[index].device_path.c_str());
      continue;
    }
    // Each device is asked by its own path: a device that cannot be opened (another program's, or one
    // this user may not open) is passed over rather than ending the search.
    camera.device_index = static_cast<std::uint16_t>(index);
    camera.selected_path = present[index].device_path;
    camera.selected_location.clear();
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
      camera.selected_location.clear();
      throw;
    }
    opened.reset();
    if (text.find(serial) != std::string::npos) {
      return;
    }
    Log("SelectCameraBySN - not-selected:%s\n", text.c_str());
  }
  camera.selected_path.clear();
  camera.selected_location.clear();
  throw Error("SelectCameraBySN - Camera not found");
}

// Needs an open camera. The word at byte 32 of the table is the flash address of the partition
// header, which holds the packed number in two words. If its check fails, the word at byte 12 of
// the header is used instead, as eight hexadecimal digits: 0x12AB34 gives 0012AB34.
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
  const VersionDigits digits = ControllerVersionDigits(camera.model.view());
  const auto major_minor = [digits](std::uint16_t v) { return FormatVersionWord(v, digits); };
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
      // Erased flash holds no manifest: it is not version 255.255.65535 (which would never look out of date).
      if (std::all_of(bytes.begin() + 8, bytes.begin() + 12, [](std::uint8_t b) { return b == 0xFF; })) {
        return "not programmed";
      }
      return Format("%02d.%02d.%02d", bytes[11], bytes[10], bytes[8] | bytes[9] << 8);
    }
    case 100: {
      if (capacity < 20) {
        throw Error("Small buffer for id");
      }
      const std::uint16_t command = this->camera.ports().settings->Hex16(settings::kIdentifierCommand);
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
