/*
 * Drives the USB3 updater against simulated cameras, from programming and verifying flash regions
 * to rescue from the boot loader, device selection and version reading. The programming tests call
 * Start, set a kind and an image or value, and go through Run, which captures stdout and leaves
 * the exception text in thrown_; they then read the simulated memories or the recorded requests,
 * so results do not rest on the updater's own report. The fixture's helpers act on the camera that
 * fx3_ points at. Other tests load several cameras and build their own updaters to check that the
 * chosen device is the one opened, also in parallel and within a session.
 */
#include "firmware/fw_updater_usb30.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>

#include "firmware/serial_number_codec.h"
#include "firmware/usb3/usb3_session.h"
#include "platform/usb3_protocol.h"
#include "sim/image_builder.h"
#include "support/usb3_bus.h"
#include "util/fixed_text.h"

namespace ostrel {
namespace {

using sim::Fx3Request;
using testing_support::CameraXml;
using testing_support::ThrownText;

// One virtual USB3 camera and a direct updater on it, as the update flow fills one.
class Usb30UpdaterTest : public testing_support::VirtualUsb3Bus {
 protected:
  // OpenOne leaves a device open in device_; it is closed here so that the updater can open the
  // camera itself. The updater is new on every call, so its settings are back at their defaults,
  // while percents_ and statuses_ keep growing over the whole test.
  void Start(const std::string& fx3 = "<fx3/>", std::int32_t camera_type = 1) {
    OpenOne(fx3);
    device_.reset();
    updater_ = std::make_unique<FW_Updater_USB30>(ports_);
    updater_->camera_type = camera_type;
    updater_->progress = [this](int percent, std::uint32_t) { percents_.push_back(percent); };
    updater_->step_status = [this](const std::string& text) { statuses_.push_back(text); };
  }
  // A protected image file of `size` plain bytes; the plain bytes stay in plain_.
  std::string ProtectedFile(std::size_t size, int seed = 1, bool boot_image = false) {
    plain_.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
      // The shifted term moves the pattern on every 128 bytes, so it does not repeat after 256:
      // with seed 1, byte 0 is 1 and byte 256 is 3. Data programmed one 256-byte page off would
      // not compare equal.
      plain_[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 7));
    }
    if (boot_image) {  // a controller boot image starts with its signature
      plain_[0] = 0x43;
      plain_[1] = 0x59;
    }
    const std::vector<std::uint8_t> image = sim::MakeProtectedImage(plain_);
    return folder_.Write("fw.bin", std::string(image.begin(), image.end()));
  }
  // The pointer to member picks which simulated memory is read: the flash, the microcontroller's
  // flash or the EEPROM. The bytes are copied under the device's lock.
  std::vector<std::uint8_t> Memory(const sim::SparseMemory sim::Fx3Memories::*memory, std::uint32_t at,
                                   std::size_t length) {
    const MutexLock lock(fx3_->mutex());
    return (fx3_->memories().*memory).Read(at, length);
  }
  std::vector<std::uint8_t> Flash(std::uint32_t at, std::size_t length) {
    return Memory(&sim::Fx3Memories::flash, at, length);
  }
  void PutFlash(std::uint32_t at, const std::vector<std::uint8_t>& bytes) {
    const MutexLock lock(fx3_->mutex());
    fx3_->memories().flash.Write(at, bytes);
  }
  void PutFlashWord(std::uint32_t at, std::uint32_t value) {
    PutFlash(at, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
  }
  // Puts the lowest-addressed byte lowest, the inverse of PutFlashWord: bytes 00 00 80 00 read
  // back as 0x800000.
  std::uint32_t FlashWord(std::uint32_t at) {
    const std::vector<std::uint8_t> bytes = Flash(at, 4);
    return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
  }
  // An information partition with its header, as a camera leaves the factory.
  void WritePartition(std::uint32_t format, std::uint32_t flags, std::uint32_t legacy = 0,
                      PackedSerialNumber serial = {}) {
    // The layout depends on the camera type, so updater_ must exist and have its type set before
    // this is called.
    const std::vector<std::uint8_t> layout = BuildFlashLayout(updater_->camera_type).Bytes();
    PutFlash(0x40000, layout);
    PutFlashWord(0x50000, format);
    PutFlashWord(0x50004, 304);
    PutFlashWord(0x5000C, legacy);
    PutFlashWord(0x50000 + 288, flags);
    PutFlashWord(0x50000 + 292, serial.word0);
    PutFlashWord(0x50000 + 296, serial.word1);
  }
  std::string Run(const std::function<void()>& call) {
    testing::internal::CaptureStdout();
    thrown_ = ThrownText(call);
    return testing::internal::GetCapturedStdout();
  }
  // Counts from the last ClearRecords, so a test clears the records before the step it wants to
  // measure. A sector erase is a shift-out whose first byte is the erase command; the empty check
  // has to come before data[0] is read.
  int SectorErases() const {
    int erases = 0;
    for (const Fx3Request& request : fx3_->Requests()) {
      erases += request.request == usb3::request::kShiftOut && !request.data.empty() &&
                request.data[0] == usb3::spi::kSectorErase;
    }
    return erases;
  }

  std::unique_ptr<FW_Updater_USB30> updater_;
  std::vector<std::uint8_t> plain_;
  std::vector<int> percents_;
  std::vector<std::string> statuses_;
  std::string thrown_;
};

// Where a kind must land for a camera type: kind 11 starts at 0x60000 on type 1 but at 0x240000 on
// type 0.
struct SpiKind {
  std::int32_t kind;
  std::int32_t camera_type;
  std::uint32_t address;
};

class SpiKindTest : public Usb30UpdaterTest, public testing::WithParamInterface<SpiKind> {};

// Each flash kind lands at its place, is read back by the verification, and a change is found.
TEST_P(SpiKindTest, ProgramsReadsBackAndFindsChanges) {
  Start("<fx3/>", GetParam().camera_type);
  updater_->firmware_kind = GetParam().kind;
  updater_->file_name = ProtectedFile(3000);
  const std::string printed = Run([&] { updater_->UpdateFirmware(); });
  ASSERT_EQ(thrown_, "(nothing thrown)") << printed;
  EXPECT_EQ(Flash(GetParam().address, 3000), plain_);
  // The 4-byte verification word at the end of the file is not programmed, so the flash behind the
  // 3000 plain bytes still reads as erased.
  EXPECT_EQ(Flash(GetParam().address + 3000, 4), std::vector<std::uint8_t>(4, 0xFF)) << "erased, not written";
  EXPECT_NE(printed.find("FW flash verifying size:xbb8\n"), std::string::npos);
  EXPECT_EQ(percents_.back(), 100);
  if (GetParam().kind != 1) {  // (kind 1 verifies its signature bytes once more at the end)
    EXPECT_TRUE(std::is_sorted(percents_.begin(), percents_.end()));
  }

  Run([&] { updater_->VerifyFirmware(); });
  EXPECT_EQ(thrown_, "(nothing thrown)");
  PutFlash(GetParam().address + 100, {static_cast<std::uint8_t>(plain_[100] ^ 0x10)});
  const std::string verify = Run([&] { updater_->VerifyFirmware(); });
  EXPECT_EQ(thrown_, "FW verify check error");
  // The reported address counts from the start of the image and not of the flash: x64 is offset
  // 100, for kind 10 too, where the byte lies at 0x60064. The byte was 1 + 3100 = 3101, or 0x1D
  // after wrapping, and now reads 0x0D.
  EXPECT_NE(verify.find(Format("FW verify check error addr x64 read x%02x, exp x%02x\n", plain_[100] ^ 0x10,
                               plain_[100])),
            std::string::npos);
  EXPECT_EQ(updater_->camera.device, nullptr) << "closed on every way out";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpiKindTest,
                         testing::Values(SpiKind{1, 1, 0}, SpiKind{10, 1, 0x60000}, SpiKind{11, 1, 0x60000},
                                         SpiKind{20, 1, 0x560000}, SpiKind{11, 0, 0x240000},
                                         SpiKind{20, 0, 0x200000}, SpiKind{20, 3, 0x300000}),
                         [](const testing::TestParamInfo<SpiKind>& param_info) {
                           return "Kind" + std::to_string(param_info.param.kind) + "Type" +
                                  std::to_string(param_info.param.camera_type);
                         });

// Another program (another run, of any session or user) holds the camera's lock: nothing is erased, and the
// caller is told the camera is held.
TEST_F(Usb30UpdaterTest, AnUpdateWaitsForTheCamerasLockAndGivesUpWithNothingErased) {
  Start();
  int held = 0;
  ports_.on_lock_held = [&held] { ++held; };
  updater_ = std::make_unique<FW_Updater_USB30>(ports_);
  updater_->camera_type = 1;
  updater_->firmware_kind = 1;
  updater_->file_name = ProtectedFile(0x40000);
  const std::vector<Usb3Driver::Interface> present =
      driver_->EnumeratePresent(Usb3InterfaceClass::kCameraDriver);
  ASSERT_EQ(present.size(), 1u);
  // flock belongs to the open file and not to the process, so a second descriptor on the lock file
  // holds the updater off just as another program would.
  const int other = driver_->OpenLock(present[0].device_path);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  fx3_->ClearRecords();
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, HeldCameraLock::kHeldText);
  EXPECT_GE(held, 1) << "each request that gave up waiting says so";
  EXPECT_EQ(SectorErases(), 0);
  // Closing the descriptor drops the lock. The same updater then succeeds, so giving up left
  // nothing behind that blocks a later try.
  close(other);
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, "(nothing thrown)");
  EXPECT_GT(SectorErases(), 0);
}

TEST_F(Usb30UpdaterTest, BootImageSizesAndItsSignatureWrittenLast) {
  Start();
  updater_->firmware_kind = 1;
  // 0x40000 plain bytes is exactly the 256 KB the boot image may take; the file is 4 bytes longer,
  // so the limit applies to the image without its verification word. One byte more is refused.
  updater_->file_name = ProtectedFile(0x40000);
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, "(nothing thrown)");
  updater_->file_name = ProtectedFile(0x40001);
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, "Error invalid file size for selected firmware");

  updater_->file_name = ProtectedFile(996);  // a 1000-byte file
  // Leaves out the first two bytes, which keeps them erased; the rest of the image is programmed
  // from offset 2 on.
  updater_->no_signature = true;
  fx3_->ClearRecords();
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(Flash(2, 994), std::vector<std::uint8_t>(plain_.begin() + 2, plain_.end()));
  EXPECT_EQ(Flash(996, 1), std::vector<std::uint8_t>{0xFF}) << "996 bytes programmed";
  EXPECT_EQ(Flash(0, 2), (std::vector<std::uint8_t>{0xFF, 0xFF})) << "left without its signature";
  // Four sectors of 64 KB are erased for an image of 996 bytes, so nothing of the larger image
  // written before stays behind it.
  EXPECT_EQ(SectorErases(), 4) << "the whole 256 KB of the boot image";

  // A camera that stops taking data in the middle of the write: the text, and no bootable image behind.
  updater_->no_signature = false;
  // The handler accepts four data requests and fails from the fifth on, which is after programming
  // has begun.
  int data = 0;
  fx3_->SetHandler(usb3::request::kFlashData,
                   [&](const Fx3Request&, std::vector<std::uint8_t>*) { return ++data < 5; });
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, "WriteSPI does not respond1");
  EXPECT_EQ(updater_->camera.device, nullptr);
  // The signature is written last, so an update that breaks off leaves the erased FF FF here and
  // the controller will not start a half-written image.
  EXPECT_EQ(Flash(0, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

// A controller firmware image for RAM: one section of two words loaded at 0x40000000, entry 0x40000040.
std::vector<std::uint8_t> RamImage() {
  std::vector<std::uint8_t> image = {0x43, 0x59, 0x1C, 0xB0, 2,    0,    0, 0, 0, 0, 0,    0x40, 0x11, 0x11,
                                     0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0, 0, 0, 0, 0x40, 0,    0,    0x40};
  const std::uint32_t sum = 0x11111111u + 0x22222222u;
  for (int i = 0; i < 4; ++i) {
    image.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
  }
  return image;
}

struct KillPoint {
  int exchanges;        // exchanges into the update before the cable is pulled
  const char* failure;  // what the update reports
};

class KillPointTest : public Usb30UpdaterTest, public testing::WithParamInterface<KillPoint> {};

// The cable is pulled at a point of a boot-image update: the update fails, the camera comes back as the
// boot loader, and the emergency firmware followed by a new update brings it back for good.
TEST_P(KillPointTest, BrickedCameraIsBroughtBack) {
  Start();
  updater_->firmware_kind = 1;
  const std::string file = ProtectedFile(0x8000, 1, true);
  const std::vector<std::uint8_t> plain = plain_;
  updater_->file_name = file;
  // Armed after Start, so the count covers the update's exchanges. A change in how many exchanges
  // a phase takes can move a kill point into another phase and change the expected text.
  fx3_->DisconnectAfter(GetParam().exchanges);
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, GetParam().failure);
  EXPECT_EQ(updater_->camera.device, nullptr);
  fx3_->PowerCycle();
  // Holds for the pull during verification as well: the signature goes in only after the rest of
  // the image has been verified.
  ASSERT_TRUE(fx3_->in_boot_loader()) << "no signature in the flash";

  // A separate updater, so that its unprotected image and its setting without bulk transfers do
  // not carry over to updater_, which does the normal update afterwards.
  FW_Updater_USB30 rescue(ports_);
  rescue.camera_type = 1;
  rescue.camera.bulk_setting = false;  // the boot loader has endpoint 0 only
  rescue.is_protected = false;
  const std::vector<std::uint8_t> ram = RamImage();
  rescue.file_name = folder_.Write("ram.img", std::string(ram.begin(), ram.end()));
  rescue.firmware_kind = 1;
  Run([&] { rescue.EmergencyBoot(); });
  ASSERT_EQ(thrown_, "(nothing thrown)");
  ASSERT_FALSE(fx3_->in_boot_loader());

  updater_->file_name = file;
  Run([&] { updater_->UpdateFirmware(); });
  ASSERT_EQ(thrown_, "(nothing thrown)");
  // The emergency firmware ran from RAM and is lost with the power, so staying out of the boot
  // loader proves that the flash image starts.
  fx3_->PowerCycle();
  EXPECT_FALSE(fx3_->in_boot_loader()) << "boots the new image from the flash";
  EXPECT_EQ(Flash(0, 0x8000), plain);
}

// Exchanges into the update: during the erase, early and late in the write, during the verification.
INSTANTIATE_TEST_SUITE_P(Offsets, KillPointTest,
                         testing::Values(KillPoint{50, "SectorErase does not respond"},
                                         KillPoint{300, "WriteSPI does not respond1"},
                                         KillPoint{900, "WriteSPI does not respond1"},
                                         KillPoint{1800, "Read device_info fails"}));

TEST_F(Usb30UpdaterTest, LayoutTableAndInformationPartitionEdits) {
  Start();
  updater_->firmware_kind = 30;
  Run([&] { updater_->UpdateFirmware(); });
  ASSERT_EQ(thrown_, "(nothing thrown)");
  EXPECT_EQ(FlashWord(0x40000 + 12), 0x800000u);
  EXPECT_EQ(FlashWord(0x40000 + 44), 0x300000u);
  bool erased_sector_4 = false;
  for (const Fx3Request& request : fx3_->Requests()) {
    // The erase command is followed by the address, highest byte first: 04 00 00 is 0x40000, where
    // the table lies.
    erased_sector_4 |= request.data == std::vector<std::uint8_t>{usb3::spi::kSectorErase, 0x04, 0x00, 0x00};
  }
  EXPECT_TRUE(erased_sector_4);

  // Format 1 with every flag bit set except the lowest four: the upgrade to format 2 has to drop
  // them, so that kind 50 leaves bit 0 alone in the word.
  WritePartition(1, 0xFFFFFFF0u);
  updater_->firmware_kind = 50;
  // For this kind file_name holds a value instead of a path: "1" sets the kind's bit and "0"
  // clears it.
  updater_->file_name = "1";
  const std::string printed = Run([&] { updater_->UpdateFirmware(); });
  EXPECT_NE(printed.find("InfoPartition format version 1\nInfoPartition format auto upgrade to version 2\n"),
            std::string::npos);
  EXPECT_EQ(FlashWord(0x50000), 2u);
  EXPECT_EQ(FlashWord(0x50000 + 288), 1u) << "only the kind's bit survives the upgrade";
  updater_->file_name = "0";
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(FlashWord(0x50000 + 288), 0u);
  // file_name is still "0", yet kind 52 sets its bit 2: the value does not decide for this kind.
  updater_->firmware_kind = 52;
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(FlashWord(0x50000 + 288), 4u);
  updater_->firmware_kind = 51;
  // A nonzero number counts as on: 7 sets just bit 1 and gives 4 + 2 = 6.
  updater_->file_name = "7";
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(FlashWord(0x50000 + 288), 6u);
  updater_->firmware_kind = 53;
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(FlashWord(0x50000 + 288), 6u) << "53 rewrites the partition and touches no bit";

  WritePartition(4, 0);
  fx3_->ClearRecords();
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, "Format of current partition is not supported");
  EXPECT_EQ(SectorErases(), 0) << "stopped before anything is erased";

  updater_->camera_type = 4;
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, "Unsupported camera type");
  updater_->camera_type = 1;
  updater_->firmware_kind = 7;
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, "Unsupported firmware type");
  updater_->firmware_kind = 10;
  updater_->file_name.clear();
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, "Invalid filename");
  EXPECT_EQ(updater_->camera.device, nullptr);
}

TEST_F(Usb30UpdaterTest, SecondMicrocontrollers) {
  Start("<fx3 mcu='stm32'/>");
  // Kind 2 raises a flag in the information partition, which therefore has to exist in a known
  // format before the update.
  WritePartition(2, 0);
  updater_->firmware_kind = 2;
  updater_->file_name = ProtectedFile(5000);
  std::vector<std::uint32_t> waits;
  updater_->wait_started = [&](std::uint32_t ms) { waits.push_back(ms); };
  Run([&] { updater_->UpdateFirmware(); });
  ASSERT_EQ(thrown_, "(nothing thrown)");
  EXPECT_EQ(waits, (std::vector<std::uint32_t>{10000, 1000, 10000})) << "both restarts, and the 1 s between";
  EXPECT_EQ(Memory(&sim::Fx3Memories::mcu_flash, 0, 5000), plain_);
  EXPECT_EQ(FlashWord(0x50000 + 288), 4u) << "told first that new firmware comes";
  EXPECT_GE(fx3_->resets(), 2) << "restarted before and after";
  updater_->firmware_kind = 5;
  // Seed 9 makes every byte differ by 8 from the 5000-byte image already in this memory, so a
  // write that did nothing cannot pass.
  updater_->file_name = ProtectedFile(700, 9);
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(Memory(&sim::Fx3Memories::mcu_flash, 0, 700), plain_);
  {
    const MutexLock lock(fx3_->mutex());
    EXPECT_EQ(fx3_->memories().cpu2_resets, 2)
        << "cpu2 held in reset after kind 5 (and by each camera reset)";
  }

  Start("<fx3 mcu='c8051'/>");
  updater_->firmware_kind = 3;
  updater_->camera.new_bootloader = true;  // as the programming step's ccd element says for this camera
  std::vector<std::uint8_t> c51(1300);
  std::iota(c51.begin(), c51.end(), std::uint8_t{3});
  c51[1] = 0x05;  // the image's own length, big-endian in bytes 1 and 2
  c51[2] = 0x14;
  updater_->is_protected = false;
  updater_->file_name = folder_.Write("c51.bin", std::string(c51.begin(), c51.end()));
  Run([&] { updater_->UpdateFirmware(); });
  ASSERT_EQ(thrown_, "(nothing thrown)");
  EXPECT_EQ(Memory(&sim::Fx3Memories::mcu_flash, 0, 1300), c51);

  updater_->firmware_kind = 4;
  // The range is half-open and applies to both the file and the EEPROM: bytes 16 to 47 of the
  // image, 32 in all, land at the same addresses, and address 48 stays erased.
  updater_->fw_start = 16;
  updater_->fw_stop = 48;
  const std::string eeprom_printed = Run([&] { updater_->UpdateFirmware(); });
  ASSERT_EQ(thrown_, "(nothing thrown)") << eeprom_printed;
  EXPECT_EQ(Memory(&sim::Fx3Memories::eeprom, 16, 32),
            std::vector<std::uint8_t>(c51.begin() + 16, c51.begin() + 48));
  EXPECT_EQ(Memory(&sim::Fx3Memories::eeprom, 48, 1), std::vector<std::uint8_t>{0xFF});

  updater_->firmware_kind = 6;
  updater_->file_name = folder_.Write("c2.bin", std::string(c51.begin(), c51.begin() + 400));
  Run([&] { updater_->UpdateFirmware(); });
  ASSERT_EQ(thrown_, "(nothing thrown)");
  EXPECT_EQ(Memory(&sim::Fx3Memories::mcu_flash, 0, 400),
            std::vector<std::uint8_t>(c51.begin(), c51.begin() + 400));
  Run([&] { updater_->VerifyFirmware(); });
  EXPECT_EQ(thrown_, "(nothing thrown)") << "kind 6 is verified through C2";
}

// A C8051 image's header states its length: one that claims more than the file holds must not send heap
// bytes into the microcontroller, nor read past the image when verifying.
TEST_F(Usb30UpdaterTest, C8051ImageClaimingMoreThanItHoldsIsRefused) {
  struct Case {
    std::vector<std::uint8_t> image;
    int operation;
    // A row may leave this out and then expects the size refusal; the two-byte file names its own
    // text.
    const char* refusal = "Error invalid file size for selected firmware";
  };
  // The length is taken from bytes 1 and 2, high byte first: FF FF claims 65535 and 00 09 claims
  // 9, both from files of 8 bytes. The two-byte file is too short to hold the length field and is
  // refused at loading.
  const Case cases[] = {
      {{0x02, 0xFF, 0xFF, 1, 2, 3, 4, 5}, 2},
      {{0x02, 0xFF, 0xFF, 1, 2, 3, 4, 5}, 1},
      {{0x02, 0x00, 0x09, 1, 2, 3, 4, 5}, 2},  // one byte more than the file
      {{0x02, 0x00}, 2, "LoadFile - File is too small"},
  };
  for (const Case& c : cases) {
    Start("<fx3 mcu='c8051'/>");
    const std::vector<std::uint8_t> before = Memory(&sim::Fx3Memories::mcu_flash, 0, 16);
    updater_->firmware_kind = 3;
    updater_->camera.new_bootloader = true;
    updater_->is_protected = false;
    updater_->file_name = folder_.Write("c51.bin", std::string(c.image.begin(), c.image.end()));
    Run([&] { updater_->FirmwareOperation(c.operation); });
    EXPECT_EQ(thrown_, c.refusal) << c.operation << " " << c.image.size();
    EXPECT_EQ(Memory(&sim::Fx3Memories::mcu_flash, 0, 16), before) << "nothing erased or written";
    EXPECT_EQ(updater_->camera.device, nullptr) << "closed";
  }
}

TEST_F(Usb30UpdaterTest, EmergencyBootBringsABootLoaderCameraBack) {
  Start("<fx3 boot='loader'/>");
  updater_->camera.bulk_setting = false;
  updater_->firmware_kind = 1;
  updater_->is_protected = false;
  std::vector<std::uint8_t> image = RamImage();
  updater_->file_name = folder_.Write("ram.img", std::string(image.begin(), image.end()));
  Run([&] { updater_->EmergencyBoot(); });
  EXPECT_EQ(thrown_, "(nothing thrown)");
  EXPECT_EQ(fx3_->started_at(), 0x40000040u);
  EXPECT_EQ(statuses_, std::vector<std::string>{
                           "Waiting for the camera to start the emergency firmware (up to 80 s)..."});
  EXPECT_FALSE(fx3_->in_boot_loader());
  EXPECT_EQ(updater_->camera.device, nullptr);

  image[0] = 0;
  updater_->file_name = folder_.Write("ram.img", std::string(image.begin(), image.end()));
  Run([&] { updater_->EmergencyBoot(); });
  EXPECT_EQ(thrown_, "Error loading emergency FW");
}

TEST_F(Usb30UpdaterTest, DumpOfTheDeviceInformationArea) {
  Start();
  // The rest of the area is erased, so the fourth byte of the dump must be FF; the dump covers the
  // full 64 KB and not just the bytes in use.
  PutFlash(0x40000, {1, 2, 3});
  updater_->firmware_kind = 30;
  updater_->file_name = folder_ / "dump.bin";
  Run([&] { updater_->DumpFlash(); });
  ASSERT_EQ(thrown_, "(nothing thrown)");
  const std::string dump = testing_support::ReadFile(folder_ / "dump.bin");
  ASSERT_EQ(dump.size(), 0x10000u);
  EXPECT_EQ(dump.substr(0, 4), std::string("\x01\x02\x03\xFF", 4));
  updater_->file_name = "/nonexistent/dump.bin";
  Run([&] { updater_->DumpFlash(); });
  EXPECT_EQ(thrown_, "WriteFile - Can not open output file");
  // The output path is still unusable, yet the kind is what gets reported: it is checked before
  // the file is opened.
  updater_->firmware_kind = 10;
  Run([&] { updater_->DumpFlash(); });
  EXPECT_EQ(thrown_, "Invalid file type");
  EXPECT_EQ(updater_->camera.device, nullptr);
}

TEST_F(Usb30UpdaterTest, SelectionByPathLocationAndSerialNumber) {
  Load(CameraXml("11111111", "PE013MG", "PORT-1", "<fx3/>") +
       CameraXml("22222222", "PE013MG", "PORT-2", "<fx3/>"));
  FW_Updater_USB30 updater(ports_);
  testing::internal::CaptureStdout();
  updater.SelectCameraByPath("pid_0301");
  EXPECT_EQ(updater.camera.device_index, 0) << "both paths contain it: the lower index";
  updater.SelectCameraByLocation("PORT-2");
  EXPECT_EQ(updater.camera.device_index, 1);
  EXPECT_EQ(ThrownText([&] { updater.SelectCameraByPath("nowhere"); }),
            "SelectCameraByPath - Camera not found");
  EXPECT_EQ(ThrownText([&] { updater.SelectCameraByLocation("nowhere"); }),
            "SelectCameraByLocation - Camera not found");
  EXPECT_EQ(ThrownText([&] { updater.SelectCameraByPath(""); }), "SelectCameraByPath - Camera not found")
      << "an unknown path names no camera";

  // The second camera holds a serial number of the older format: its legacy number 123456 selects it.
  fx3_ = world_->Fx3("22222222");
  // WritePartition reads the camera type from updater_ and writes to the camera fx3_ points at.
  // Start was not called here, so both are set by hand, and fx3_ is switched between the two
  // writes.
  updater_ = std::make_unique<FW_Updater_USB30>(ports_);
  updater_->camera_type = 1;
  // 123456 is 0x1E240, which the older format shows as eight hex digits: 0001E240.
  WritePartition(2, 0, 123456, PackedSerialNumber{0x00000001, 0});
  fx3_ = world_->Fx3("11111111");
  PackedSerialNumber current;
  ASSERT_TRUE(DecodeSerialNumber("AAAAB1342000", &current));
  WritePartition(2, 0, 0, current);
  updater.SelectCameraBySN("0001E240");
  EXPECT_EQ(updater.camera.device_index, 1);
  updater.SelectCameraBySN("AAAAB1342000");
  EXPECT_EQ(updater.camera.device_index, 0);
  EXPECT_EQ(ThrownText([&] { updater.SelectCameraBySN("ZZZ"); }), "SelectCameraBySN - Camera not found");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Camera uses older serial number format\nActual camera serial: 0001E240\n"),
            std::string::npos);
  EXPECT_NE(printed.find("\n Decoded SN: AAAAB1342000\nValid serial\n"), std::string::npos);
  updater.camera.driver_kind = 2;
  EXPECT_EQ(ThrownText([&] { updater.SelectCameraBySN("1"); }),
            "SelectCameraBySN - Selected driver is not USB3_DRV_VELMORA_USB");
}

// Cameras on ports 1 and 10 with serial numbers 1 and 10: each text selects its own camera, and the chosen
// camera stays the one opened when another joins the bus in front of it between selection and opening.
TEST_F(Usb30UpdaterTest, SelectionKeepsToTheChosenDevice) {
  // Register 12 holds the version that tells the two cameras apart: 259 is 0x0103 and reads as
  // 01.03, 775 is 0x0307 and reads as 03.07.
  Load(CameraXml("1", "PE013MG", "PCIROOT(0)#USBROOT(0)#USB(1)",
                 "<fx3><register address='12' value='259'/></fx3>") +
       CameraXml("10", "PE013MG", "PCIROOT(0)#USBROOT(0)#USB(10)",
                 "<fx3><register address='12' value='775'/></fx3>"));
  FW_Updater_USB30 updater(ports_);
  updater.camera_type = 1;
  updater.firmware_kind = 10;
  updater.camera.model = "PE013MG";
  testing::internal::CaptureStdout();
  // The # behind the number, like the closing bracket in USB(1), ends the match, so a search for 1
  // does not hit 10.
  const std::string path_1 = "\\\\?\\usb#vid_2d5c&pid_0301#1#{00000000-0000-0000-0000-000000000000}";
  const std::string path_10 = "\\\\?\\usb#vid_2d5c&pid_0301#10#{00000000-0000-0000-0000-000000000000}";
  updater.SelectCameraByPath(path_10);
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "03.07");
  updater.SelectCameraByPath(path_1);
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "01.03");
  updater.SelectCameraByLocation("USBROOT(0)#USB(1)");
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "01.03");
  updater.SelectCameraByLocation("USBROOT(0)#USB(10)");
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "03.07");

  // Camera 1 is away (a reset) while camera 10 is selected, and is back before camera 10 is opened.
  world_->Fx3("1")->Disconnect();
  updater.SelectCameraByPath(path_10);
  // With camera 1 away, camera 10 is the first on the bus. When camera 1 returns it takes index 0
  // again, so opening has to go by the device chosen and not by the index.
  EXPECT_EQ(updater.camera.device_index, 0);
  world_->Fx3("1")->Reconnect();
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "03.07") << "not the camera now at index 0";
  world_->Fx3("10")->Disconnect();
  EXPECT_EQ(ThrownText([&] { updater.GetCurrentFirmwareVersion(260); }),
            "Can not open USB3 device using velmora driver")
      << "a selected camera that is gone is not replaced by another";
  // The text is not used, but the capture has to be ended.
  testing::internal::GetCapturedStdout();
}

// A clock whose settle waits meet: each 200 ms wait returns once `expected` of them are waiting together
// (or after 10 s of real time, so that a serial caller only gets slow). It records the most that waited at
// once.
class MeetingClock : public Clock {
 public:
  explicit MeetingClock(int expected) : expected_(expected) {}
  // Time stands still, so code that measures elapsed time sees none pass; the waits are what this
  // clock is for.
  std::uint32_t NowMs() override { return 0; }
  void SleepMs(std::uint32_t ms) override {
    if (ms != 200) {
      return;
    }
    MutexLock lock(mutex_);
    most_ = std::max(most_, ++waiting_);
    // Wakes earlier arrivals: the last to arrive raises most_ to the expected number, passes its
    // own wait at once and would otherwise leave the others asleep.
    met_.notify_all();
    // The predicate looks at most_, which never falls, and not at waiting_. With three expected,
    // the first to leave lowers waiting_ to 2; the other two would then miss the meeting and sleep
    // until the timeout.
    met_.wait_for(lock, std::chrono::seconds(10), [&]() REQUIRES(mutex_) { return most_ >= expected_; });
    --waiting_;
  }
  int most() {
    const MutexLock lock(mutex_);
    return most_;
  }

 private:
  const int expected_;
  Mutex mutex_;
  std::condition_variable_any met_;
  int waiting_ GUARDED_BY(mutex_) = 0;
  int most_ GUARDED_BY(mutex_) = 0;
};

// The devices of the cameras a scan cycle is about to read open side by side: their settle waits overlap,
// each is opened once, and a path that is not on the bus gives no device.
TEST_F(Usb30UpdaterTest, CamerasAboutToBeReadOpenSideBySide) {
  std::string cameras;
  std::vector<std::string> paths;
  for (const char* serial : {"11111111", "22222222", "33333333"}) {
    cameras += CameraXml(serial, "PE013MG", std::string("LOC") + serial, "<fx3/>");
    paths.push_back(std::string("\\\\?\\usb#vid_2d5c&pid_0301#") + serial +
                    "#{00000000-0000-0000-0000-000000000000}");
  }
  Load(cameras);
  // A path that is not on the bus goes in second, so the results must keep the order of the paths
  // and leave a null at index 1 instead of closing up.
  paths.insert(paths.begin() + 1, "usb:[9-9]");
  // Three, one per camera present: the path that is not on the bus is not expected to wait, and a
  // four here would run into the 10 s limit.
  MeetingClock clock(3);
  // A copy, so the fixture's own ports keep their clock. The clock is declared before the opened
  // devices and therefore outlives them.
  Usb3Ports ports = ports_;
  ports.clock = &clock;
  const std::vector<std::unique_ptr<Usb3Device>> opened = OpenDevicesUSB30ByPath(ports, paths);
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[1], nullptr) << "not on the bus";
  for (const std::size_t i : {0u, 2u, 3u}) {
    ASSERT_NE(opened[i], nullptr) << i;
    EXPECT_EQ(opened[i]->device_path.str(), paths[i]);
  }
  EXPECT_EQ(clock.most(), 3) << "the three settle waits overlapped";
  for (const char* serial : {"11111111", "22222222", "33333333"}) {
    EXPECT_EQ(world_->Fx3(serial)->openings(), 1) << serial;
  }
}

// Within a session the reads of one camera share one opening; a read that fails closes the device for
// good, so the next one opens it afresh, and the session's end closes what it kept.
TEST_F(Usb30UpdaterTest, SessionKeepsTheDeviceOpenUntilAReadFails) {
  Load(CameraXml("12345678", "PE013MG", "LOC", "<fx3><register address='12' value='775'/></fx3>"));
  std::shared_ptr<sim::VirtualFx3> fx3 = world_->Fx3("12345678");
  const std::string path = "\\\\?\\usb#vid_2d5c&pid_0301#12345678#{00000000-0000-0000-0000-000000000000}";
  testing::internal::CaptureStdout();
  {
    // The inner block ends the session before the last opening below, which goes through ports_;
    // the copy alone is given the session.
    Usb3Session session;
    Usb3Ports ports = ports_;
    ports.session = &session;
    const auto read = [&] {
      // A new updater for each read: what stays open between reads belongs to the session. The
      // lambda returns the error text if no version was read, so a failed read compares unequal to
      // a version.
      FW_Updater_USB30 updater(ports);
      updater.camera_type = 1;
      updater.firmware_kind = 10;
      updater.camera.model = "PE013MG";
      updater.SelectCameraByPath(path);
      std::string version;
      const std::string thrown = ThrownText([&] { version = updater.GetCurrentFirmwareVersion(260); });
      return version.empty() ? thrown : version;
    };
    EXPECT_EQ(read(), "03.07");
    EXPECT_EQ(read(), "03.07");
    EXPECT_EQ(fx3->openings(), 1);
    fx3->PowerCycle();  // the kept handles die with that enumeration
    ASSERT_FALSE(fx3->in_boot_loader());
    // This read meets the dead handles and fails without a second try; it makes the session give
    // up the device, and the next read opens it for the second time.
    EXPECT_NE(read(), "03.07");
    EXPECT_EQ(read(), "03.07") << "opened afresh after the failure";
    EXPECT_EQ(fx3->openings(), 2);
  }
  testing::internal::GetCapturedStdout();
  std::unique_ptr<Usb3Device> again = OpenDeviceUSB30ByPath(ports_, path);
  EXPECT_NE(again, nullptr) << "the session closed its device";
}

// A repair is for a device in its boot loader: the one at the report's place, else the only one there is;
// with two and none at the place it is refused, and a working camera beside them is never taken.
TEST_F(Usb30UpdaterTest, BootLoaderDeviceIsTheOneAtItsPlaceOrTheOnlyOne) {
  const char* kWorking = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)";
  const char* kFirst = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)";
  const char* kSecond = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";
  const std::string loader = "<fx3 boot='loader'/>";
  Load(CameraXml("11111111", "PE013MG", kWorking, "<fx3/>") +
       CameraXml("22222222", "PE013MG", kFirst, loader));
  FW_Updater_USB30 updater(ports_);
  EXPECT_EQ(ThrownText([&] { updater.SelectBootLoaderDevice(kSecond); }), "(nothing thrown)");
  EXPECT_EQ(updater.camera.selected_location, kFirst) << "the only one, whatever place was named";

  Load(CameraXml("11111111", "PE013MG", kWorking, "<fx3/>") +
       CameraXml("22222222", "PE013MG", kFirst, loader) + CameraXml("33333333", "PE013MG", kSecond, loader));
  FW_Updater_USB30 two(ports_);
  EXPECT_EQ(ThrownText([&] { two.SelectBootLoaderDevice(kSecond); }), "(nothing thrown)");
  EXPECT_EQ(two.camera.selected_location, kSecond);
  // The place named belongs to a working camera, which is no candidate; with two loaders left the
  // choice is refused instead of guessed, and the text gives their number.
  EXPECT_EQ(ThrownText([&] { two.SelectBootLoaderDevice(kWorking); }),
            std::string("SelectBootLoaderDevice - 2 USB3 cameras are in their boot loader and none is at ") +
                kWorking + ": connect only the camera to repair");

  Load(CameraXml("11111111", "PE013MG", kWorking, "<fx3/>") +
       CameraXml("44444444", "PE013MG", kFirst, "<fx3/>"));
  FW_Updater_USB30 none(ports_);
  EXPECT_EQ(ThrownText([&] { none.SelectBootLoaderDevice(""); }),
            "SelectBootLoaderDevice - No USB3 camera in its boot loader was found");
}

TEST_F(Usb30UpdaterTest, VersionsByKind) {
  // Versions are packed as a major and a minor byte: mcu_version 522 is 0x020A and register 532 is
  // 0x0214. A PE model prints the microcontroller's low byte in decimal, 02.10, and a PA model in
  // hex, 02.0A, while the FPGA version is hex for PE as well, 02.14.
  Start(
      "<fx3 mcu='stm32' mcu_version='522'><register address='11' value='0'/><register address='12' "
      "value='532'/></fx3>");
  const auto version = [&](std::int32_t kind, const char* model = "PE013MG", std::size_t capacity = 260) {
    updater_->firmware_kind = kind;
    updater_->camera.model = model;
    std::string text;
    thrown_ = ThrownText([&] { text = updater_->GetCurrentFirmwareVersion(capacity); });
    return text;
  };
  EXPECT_EQ(version(1), "04.48") << "the controller firmware, decimal for PE";
  EXPECT_EQ(version(1, "PA013"), "04.30");
  EXPECT_EQ(version(2), "02.10");
  EXPECT_EQ(version(2, "PA013"), "02.0A");
  EXPECT_EQ(version(10), "02.14");
  EXPECT_EQ(version(20), "not programmed") << "erased flash holds no manifest";
  // The word is stored lowest byte first: 0x01030007 has major 1, minor 3 and 7 in its low half,
  // printed as 01.03.07.
  PutFlash(0x560000 + 8, {0x07, 0x00, 0x03, 0x01});
  EXPECT_EQ(version(20), "01.03.07") << "the manifest at region C of type 1";
  EXPECT_EQ(version(100), "0123456789ab");
  EXPECT_EQ(version(101),
            "30524b3120200042"
            "11223344");
  fx3_->ClearRecords();
  EXPECT_EQ(version(10, "PE013MG", 9), "");
  EXPECT_EQ(thrown_, "Version buffer is too small");
  EXPECT_TRUE(fx3_->Requests().empty()) << "refused before the camera is opened";
  fx3_->ClearRecords();
  // The id needs room for more than its 12 characters: 19 passes the general check that refused 9
  // and then fails the one for ids.
  version(100, "PE013MG", 19);
  EXPECT_EQ(thrown_, "Small buffer for id");
  version(42);
  EXPECT_EQ(thrown_, "GetCurrentFirmwareVersion: Unsupported firmware type");
  updater_->camera_type = 5;
  version(10);
  EXPECT_EQ(thrown_, "GetCurrentFirmwareVersion: Unsupported camera type");
  EXPECT_EQ(updater_->camera.device, nullptr);
}

// The camera runs what its flash holds: after new boot and FPGA images and a power cycle it reports their
// versions; an image without a version stamp leaves the reported version alone.
TEST_F(Usb30UpdaterTest, NewImagesShowTheirVersionsAfterBoot) {
  // Register value 278 is 0x0116, version 01.16, so the later 01.18 can come only from the new
  // image.
  Start("<fx3 version='2.20'><register address='12' value='278'/></fx3>");
  const auto program = [&](std::int32_t kind, const std::vector<std::uint8_t>& plain) {
    const std::vector<std::uint8_t> file = sim::MakeProtectedImage(plain);
    updater_->file_name = folder_.Write("fw.bin", std::string(file.begin(), file.end()));
    updater_->firmware_kind = kind;
    Run([&] { updater_->UpdateFirmware(); });
    EXPECT_EQ(thrown_, "(nothing thrown)");
  };
  const auto version = [&](std::int32_t kind) {
    updater_->firmware_kind = kind;
    updater_->camera.model = "PE013MG";  // the simulated camera's model: its controller counts in decimal
    return updater_->GetCurrentFirmwareVersion(260);
  };
  // 0x0219 is 2 and 25 in decimal, hence 02.25 for the controller; 0x0118 is shown in hex, hence
  // 01.18 for the FPGA.
  program(1, sim::MakeStampedImage(0x2000, 0x0219, true));
  program(10, sim::MakeStampedImage(0x4000, 0x0118, false));
  EXPECT_EQ(version(1), "02.20") << "still the old firmware until the camera boots";
  fx3_->PowerCycle();
  EXPECT_EQ(version(1), "02.25");
  EXPECT_EQ(version(10), "01.18");

  program(10, std::vector<std::uint8_t>(0x1000, 0x5A));
  fx3_->PowerCycle();
  EXPECT_EQ(version(10), "01.18");

  // A stamped boot image is also an emergency firmware: started in RAM, it reports its version.
  {
    const MutexLock lock(fx3_->mutex());
    // Erasing one byte of the signature is enough to send the camera to the boot loader at the
    // next power-up.
    fx3_->memories().flash.Set(0, 0xFF);
  }
  fx3_->PowerCycle();
  ASSERT_TRUE(fx3_->in_boot_loader());
  // 0x021E gives 02.30, a version neither earlier image had, so the reading below comes from the
  // RAM firmware. The file is protected, so EmergencyBoot has to descramble it, unlike the plain
  // RAM images used above.
  const std::vector<std::uint8_t> file = sim::MakeProtectedImage(sim::MakeStampedImage(0x2000, 0x021E, true));
  updater_->file_name = folder_.Write("fw.bin", std::string(file.begin(), file.end()));
  updater_->firmware_kind = 1;
  updater_->camera.bulk_setting = false;
  Run([&] { updater_->EmergencyBoot(); });
  EXPECT_EQ(thrown_, "(nothing thrown)");
  // Bulk transfers come back on, since the firmware that now runs is no longer the boot loader.
  updater_->camera.bulk_setting = true;
  EXPECT_EQ(version(1), "02.30");
}

}  // namespace
}  // namespace ostrel
