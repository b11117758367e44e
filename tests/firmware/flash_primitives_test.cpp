#include "firmware/usb3/flash_primitives.h"

#include <gtest/gtest.h>

#include <numeric>

#include "firmware/usb3/camera_fw.h"
#include "firmware/usb3/vendor_request.h"
#include "platform/settings.h"
#include "platform/usb3_protocol.h"
#include "support/allocated_bytes.h"
#include "support/usb3_bus.h"
#include "util/fixed_text.h"

namespace ostrel {
namespace {

using sim::Fx3Request;
using testing_support::ThrownText;

// The camera's memories through the controller, checked against the virtual device's own memories.
class FlashPrimitivesTest : public testing_support::VirtualUsb3Bus {
 protected:
  // The requests the device saw, one text each: "BA", "B0 06", "B1<1" (in, bytes wanted).
  std::vector<std::string> Trace() const {
    std::vector<std::string> trace;
    for (const Fx3Request& request : fx3_->Requests()) {
      std::string text = Format("%02X", request.request);
      if (request.direction == usb3::Direction::kHostToDevice) {
        for (const std::uint8_t byte : request.data) {
          text += Format(" %02X", byte);
        }
      } else {
        text += Format("<%u", request.length);
      }
      trace.push_back(text);
    }
    return trace;
  }
  std::vector<std::uint8_t> Flash(std::uint32_t address, std::size_t length) {
    const MutexLock lock(fx3_->mutex());
    return fx3_->memories().flash.Read(address, length);
  }
  static std::vector<std::uint8_t> Pattern(std::size_t length, int seed) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
      bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
  }
  // The image format of the controller: signature, then sections, then the entry and the checksum.
  static std::vector<std::uint8_t> Image(std::uint32_t load, const std::vector<std::uint32_t>& words,
                                         std::uint32_t entry, std::uint32_t checksum_delta = 0) {
    std::vector<std::uint8_t> image = {0x43, 0x59, 0x1C, 0xB0};
    const auto put = [&](std::uint32_t word) {
      for (int i = 0; i < 4; ++i) {
        image.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
      }
    };
    put(static_cast<std::uint32_t>(words.size()));
    put(load);
    for (const std::uint32_t word : words) {
      put(word);
    }
    put(0);
    put(entry);
    put(std::accumulate(words.begin(), words.end(), 0u) + checksum_delta);
    return image;
  }
};

TEST_F(FlashPrimitivesTest, SectorEraseBetweenWriteEnableAndDisable) {
  OpenOne("<fx3 generation='early'/>");
  {
    const MutexLock lock(fx3_->mutex());
    fx3_->memories().flash.Fill(0x30000, 0x20000, 0x00);
  }
  EXPECT_EQ(SectorErase(*device_, 3), 0);
  const std::vector<std::string> trace = Trace();
  const std::vector<std::string> start = {"BA", "B0 06", "B9", "BA", "B0 D8 03 00 00", "B9"};
  ASSERT_GT(trace.size(), start.size() + 4);
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 6), start);
  EXPECT_EQ(std::vector<std::string>(trace.end() - 3, trace.end()),
            (std::vector<std::string>{"BA", "B0 04", "B9"}));
  const std::size_t polls = (trace.size() - 9) / 4;
  EXPECT_EQ(polls, 4u) << "three busy status reads, then a ready one";
  EXPECT_EQ(Flash(0x30000, 0x10000), std::vector<std::uint8_t>(0x10000, 0xFF));
  EXPECT_EQ(Flash(0x40000, 4), std::vector<std::uint8_t>(4, 0x00)) << "the next sector stays";

  // A flash that never gets ready fails the erase after the bound instead of hanging.
  fx3_->SetHandler(usb3::request::kShiftIn, [](const Fx3Request&, std::vector<std::uint8_t>* answer) {
    *answer = {0x01};
    return true;
  });
  EXPECT_EQ(SectorErase(*device_, 3), 1);
  EXPECT_TRUE(Logged(Format("SectorErase: flash still busy after %d status reads\n", kEraseBusyPolls)));
}

TEST_F(FlashPrimitivesTest, EarlyFlashWriteGoesOutInPagedChunksAndReadsBack) {
  OpenOne("<fx3 generation='early'/>");
  const std::vector<std::uint8_t> data = Pattern(100, 1);
  EXPECT_EQ(WriteSPI(*device_, 0x1000, data.data(), 100, kTargetFlash), 0);
  std::vector<std::string> headers;
  std::vector<std::size_t> chunks;
  const std::vector<Fx3Request> requests = fx3_->Requests();
  // A chunk's data is the request right after its header, so the loop stops one short of the end.
  for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
    // The length of 4 along with the command byte tells a header from a data chunk, which goes out
    // through the same request but is 64 or 36 bytes long here.
    if (requests[i].request == usb3::request::kShiftOut && requests[i].data.size() == 4 &&
        requests[i].data[0] == usb3::spi::kPageProgram) {
      headers.push_back(Trace()[i]);
      chunks.push_back(requests[i + 1].data.size());
    }
  }
  // 02 is the page program command, followed by the address with its high byte first: 0x1000 and,
  // 64 bytes on, 0x1040.
  EXPECT_EQ(headers, (std::vector<std::string>{"B0 02 00 10 00", "B0 02 00 10 40"}));
  EXPECT_EQ(chunks, (std::vector<std::size_t>{64, 36}));
  EXPECT_EQ(Flash(0x1000, 100), data);
  std::vector<std::uint8_t> read(100);
  EXPECT_EQ(ReadSPI(*device_, 0x1000, read.data(), 100, kTargetFlash), 0);
  EXPECT_EQ(read, data);
}

// A world left running sees endless firmware work: unless a test has its controller record, what it holds
// does not grow with the number of writes; recording keeps every write's payload.
TEST_F(FlashPrimitivesTest, MemoryIsIndependentOfTheWritesUnlessRecorded) {
  OpenOne();
  const std::vector<std::uint8_t> data = Pattern(0x10000, 5);
  const auto write = [&](int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_EQ(WriteSPI(*device_, 0x100000, data.data(), 0x10000, kTargetFlash), 0);
    }
  };
  for (const bool recording : {false, true}) {
    fx3_->Record(recording);
    fx3_->ClearRecords();
    write(4);  // every buffer of the sequence has had its size once
    const std::size_t before = testing_support::AllocatedBytes();
    write(40);
    const std::size_t after = testing_support::AllocatedBytes();
    const std::size_t grown = after > before ? after - before : 0;
    if (recording) {
      EXPECT_GE(grown, 40u * data.size()) << "the test sees what recording keeps";
    } else {
      EXPECT_LT(grown, 64u << 10) << "40 writes of 64 KB";
      EXPECT_TRUE(fx3_->Requests().empty());
      EXPECT_TRUE(fx3_->Events().empty());
    }
  }
}

// The firmware generation picks the request sequence; each must end with the same flash contents.
TEST_F(FlashPrimitivesTest, GenerationsWriteAndReadTheSameFlash) {
  OpenOne();
  const std::vector<std::uint8_t> data = Pattern(2000, 3);
  for (const std::uint16_t version : {0x0206, 0x0207, 0x0421, 0x0422}) {
    // Changing the field is enough to take another path on the same device. The four values lie on
    // both sides of the two borders: 0x0206 still works without the setup request, 0x0207 to
    // 0x0421 is the middle range, and 0x0422 starts the late one.
    device_->fw_version = version;
    // Drops the requests of the round before, so that trace[0] is the first request of this write.
    fx3_->ClearRecords();
    // Gives each version flash that no earlier round has written, as programming without an erase
    // cannot set bits again. 0x0206 gets 0x306000 and 0x0207 gets 0x307000, which are 4096 bytes
    // apart and hold 2000 each.
    const std::uint32_t address = 0x100000 + version * 0x1000u;
    ASSERT_EQ(WriteSPI(*device_, address, data.data(), 2000, kTargetFlash), 0) << std::hex << version;
    EXPECT_EQ(Flash(address, 2000), data) << std::hex << version;
    std::vector<std::uint8_t> read(2000);
    ASSERT_EQ(ReadSPI(*device_, address, read.data(), 2000, kTargetFlash), 0);
    EXPECT_EQ(read, data);
    const std::vector<std::string> trace = Trace();
    const bool setup = trace[0].rfind("E4 02", 0) == 0;
    const bool write_disable = std::find(trace.begin(), trace.end(), "B0 04") != trace.end();
    switch (version) {
      case 0x0206:
        EXPECT_FALSE(setup);
        break;
      case 0x0207:
      case 0x0421:
        EXPECT_TRUE(setup && write_disable) << "middle: setup, data, write disable";
        EXPECT_EQ(GenerationOf(version), Fx3Generation::kMiddle);
        break;
      default:
        EXPECT_TRUE(setup && !write_disable) << "late: setup and data only";
        // A request text has two characters for the request and three for each byte, so 960 bytes
        // make 2882.
        EXPECT_EQ(trace[1].size(), 2 + 3 * 960u) << "chunks of MaxTransferChunk";
        break;
    }
  }
  EXPECT_EQ(GenerationOf(0x0422), Fx3Generation::kLate);
}

TEST_F(FlashPrimitivesTest, AFaultMidWriteFailsTheWriteAndTheScenarioSetsRegisters) {
  OpenOne("<fx3><register address='11' value='532'/></fx3>");
  int data_requests = 0;
  fx3_->SetHandler(usb3::request::kFlashData, [&](const Fx3Request&, std::vector<std::uint8_t>*) {
    // Returning false refuses the request, so the first chunk goes through and the second does
    // not.
    return ++data_requests < 2;  // the second chunk is acknowledged as failed
  });
  const std::vector<std::uint8_t> data = Pattern(2000, 2);
  EXPECT_EQ(WriteSPI(*device_, 0x5000, data.data(), 2000, kTargetFlash), 1);
  EXPECT_EQ(data_requests, 2) << "the write stops at the failed chunk";
  std::uint8_t version[2] = {};
  EXPECT_EQ(ReadSPI(*device_, 11, version, 2, kTargetRegister), 0);
  // Registers travel low byte first; 532 is 0x0214 and arrives as 14 02.
  EXPECT_EQ(version[0] | version[1] << 8, 532);
}

TEST_F(FlashPrimitivesTest, ProgrammingWithoutEraseOnlyClearsBits) {
  OpenOne();
  const std::vector<std::uint8_t> first(64, 0xF0);
  const std::vector<std::uint8_t> second(64, 0x3C);
  ASSERT_EQ(WriteSPI(*device_, 0x2000, first.data(), 64, kTargetFlash), 0);
  ASSERT_EQ(WriteSPI(*device_, 0x2000, second.data(), 64, kTargetFlash), 0);
  EXPECT_EQ(Flash(0x2000, 64), std::vector<std::uint8_t>(64, 0x30)) << "a missing erase shows";
  // A page program frame that runs past its page wraps to the page's start, as a NOR flash does (the later
  // controller firmwares split their data at pages themselves).
  device_->fw_version = 0x0205;
  const std::vector<std::uint8_t> across = Pattern(64, 9);
  // From 0x30F0 just 16 bytes fit before the page ends at 0x30FF, so the other 48 land at 0x3000
  // and the next page stays erased.
  ASSERT_EQ(WriteSPI(*device_, 0x30F0, across.data(), 64, kTargetFlash), 0);
  EXPECT_EQ(Flash(0x3000, 48), std::vector<std::uint8_t>(across.begin() + 16, across.end()));
  EXPECT_EQ(Flash(0x3100, 1), std::vector<std::uint8_t>{0xFF});
}

TEST_F(FlashPrimitivesTest, RegisterDeviceRawAccessAndTheirRefusals) {
  OpenOne();
  const std::uint8_t word[4] = {0x34, 0x12, 0, 0};
  // A register write needs 2 bytes and an address below 128. A block's length counts the address
  // byte as well as whole words, so 4 is refused, and so is 65 as too long. These checks must come
  // before the buffer is touched: word has only 4 bytes, and the reads below pass null.
  EXPECT_EQ(WriteSPI(*device_, 11, word, 3, kTargetRegister), 1);
  EXPECT_EQ(WriteSPI(*device_, 128, word, 2, kTargetRegister), 1);
  EXPECT_EQ(WriteSPI(*device_, 11, word, 4, kTargetRegisterBlock), 1);
  EXPECT_EQ(WriteSPI(*device_, 11, word, 65, kTargetRegisterBlock), 1);
  EXPECT_EQ(ReadSPI(*device_, 128, nullptr, 2, kTargetRegister), 1);
  EXPECT_EQ(ReadSPI(*device_, 1, nullptr, 5, kTargetRegister), 1);
  EXPECT_TRUE(fx3_->Requests().empty()) << "refused without sending anything";
  EXPECT_EQ(WriteSPI(*device_, 0, word, 2, 7), 0) << "an unknown target has nothing to do";

  const std::uint8_t block[4] = {0x22, 0x11, 0x44, 0x33};
  // Length 5 is the address byte and the 4 bytes of block.
  EXPECT_EQ(WriteSPI(*device_, 5, block, 5, kTargetRegisterBlock), 0);
  // The address byte is the register with the top bit set, 5 | 0x80 = 0x85. The caller's words are
  // low byte first and go out high byte first, so 22 11 becomes 11 22. The single entry also shows
  // that the calls above sent nothing.
  EXPECT_EQ(Trace(), std::vector<std::string>{"E3 85 11 22 33 44"}) << "the address byte and two words";
  std::uint8_t read[4] = {};
  // The second word of the block went to the register after the first, 6.
  EXPECT_EQ(ReadSPI(*device_, 6, read, 2, kTargetRegister), 0);
  EXPECT_EQ(read[0], 0x44);
  EXPECT_EQ(read[1], 0x33);
  EXPECT_EQ(WriteSPI(*device_, 11, word, 2, kTargetRegister), 0);
  device_->fw_version = 0x0205;  // the early register device answers over the SPI bus
  // Clears what the last read left, so the values below must come from this one. They were written
  // by the later path and are read by the early one, which shows that both reach the same
  // register.
  std::fill(std::begin(read), std::end(read), 0);
  EXPECT_EQ(ReadSPI(*device_, 11, read, 2, kTargetRegister), 0);
  EXPECT_EQ(read[0], 0x34);
  EXPECT_EQ(read[1], 0x12);

  // The identifier appears in registers 0x1F, 0x1E, 0x1D after the command word.
  device_->fw_version = 0x0430;
  const std::uint16_t command = Hex16Setting(settings::kIdentifierCommand);
  const std::uint8_t zero[2] = {0, 0};
  const std::uint8_t command_bytes[2] = {static_cast<std::uint8_t>(command),
                                         static_cast<std::uint8_t>(command >> 8)};
  const std::uint8_t one[2] = {1, 0};
  // The order counts: 0x1D is cleared, 0x1E gets the command word and 0x1F gets 1 last. After that
  // 0x1F reads back the identifier and no longer the 1 just written.
  ASSERT_EQ(WriteSPI(*device_, 0x1D, zero, 2, kTargetRegister), 0);
  ASSERT_EQ(WriteSPI(*device_, 0x1E, command_bytes, 2, kTargetRegister), 0);
  ASSERT_EQ(WriteSPI(*device_, 0x1F, one, 2, kTargetRegister), 0);
  std::uint8_t id[2] = {};
  ASSERT_EQ(ReadSPI(*device_, 0x1F, id, 2, kTargetRegister), 0);
  EXPECT_EQ(id[0] | id[1] << 8, 0x0123);

  const std::uint8_t raw[3] = {0x9F, 1, 2};
  EXPECT_EQ(WriteSPI(*device_, 0, raw, 3, kTargetRaw), 0);
  std::uint8_t raw_read[3] = {};
  // The raw target takes bytes without an address; the simulated device hands back what was last
  // sent to it.
  EXPECT_EQ(ReadSPI(*device_, 0, raw_read, 3, kTargetRaw), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(raw_read, raw_read + 3), std::vector<std::uint8_t>(raw, raw + 3));
}

TEST_F(FlashPrimitivesTest, SecondMicrocontrollerFlashes) {
  OpenOne("<fx3 mcu='stm32'/>");
  const std::vector<std::uint8_t> data = Pattern(64, 5);
  // Sector 5 of an STM32F4 begins 0x20000 into its flash, after four sectors of 16 KB and one of
  // 64 KB, which is where the write below goes.
  ASSERT_EQ(PageEraseSTM32F4XX(*device_, 5, true), 0);
  ASSERT_EQ(cpu2Write(*device_, 0x20000, data.data(), 64), 0);
  std::vector<std::uint8_t> read(64);
  ASSERT_EQ(cpu2Read(*device_, 0x20000, read.data(), true), 0);
  EXPECT_EQ(read, data);
  EXPECT_EQ(cpu2SetToReset(*device_), 0);
  EXPECT_EQ(c2iPageErase(*device_, 1), 1) << "no C8051 on this camera";

  OpenOne("<fx3 mcu='c8051'/>");
  device_->bulk_commands = false;  // the C2 path also works over endpoint 0
  ASSERT_EQ(c2iPageErase(*device_, 1), 0);
  ASSERT_EQ(c2iWrite(*device_, 512, data.data(), 64), 0);
  ASSERT_EQ(c2iRead(*device_, 512, read.data(), true), 0);
  EXPECT_EQ(read, data);
  EXPECT_TRUE(Logged("VEL 5 enter\r\n"));
  // The temporary vector lives until the call returns, so its pointer stays valid throughout. The
  // first byte of data is 5, and 5 & 0x0F is 5, while a true overwrite would read 0x0F.
  ASSERT_EQ(c2iWrite(*device_, 512, std::vector<std::uint8_t>(64, 0x0F).data(), 64), 0);
  ASSERT_EQ(c2iRead(*device_, 512, read.data(), false), 0);
  EXPECT_EQ(read[0], data[0] & 0x0F) << "without an erase the cells only clear";
  const std::vector<std::string> trace = Trace();
  EXPECT_EQ(trace[0], "EA<1") << "the start request reads one byte on endpoint 0";
  // The address goes low byte first: 00 02 is 0x0200, or 512.
  EXPECT_EQ(trace[1], "E4 00 02 00 00 00 00 00 00") << "page 1 at 512, a write";
}

TEST_F(FlashPrimitivesTest, RamImagesStartTheControllerOnlyWhenSound) {
  OpenOne("<fx3 boot='loader'/>");
  EXPECT_TRUE(fx3_->in_boot_loader()) << "no signature in the flash: the boot loader comes up";
  EXPECT_NE(device_->device_path.str().find("vid_04b4"), std::string::npos) << "under the generic driver";
  device_->bulk_commands = false;  // the boot loader has endpoint 0 only
  fx3_->ClearRecords();

  std::vector<std::uint32_t> words(40);
  std::iota(words.begin(), words.end(), 0x1000u);
  std::vector<std::uint8_t> unsigned_image = Image(0x40000000, words, 0x40000010);
  unsigned_image[0] = 0x00;
  EXPECT_EQ(
      LoadFW_From_Buffer(*device_, unsigned_image.data(), static_cast<std::uint32_t>(unsigned_image.size())),
      1);
  EXPECT_TRUE(Logged("LoadFW_From_Buffer: invalid signature x5900\n"));
  EXPECT_TRUE(fx3_->Requests().empty()) << "refused before anything is written";

  const std::vector<std::uint8_t> wrong = Image(0x40000000, words, 0x40000010, 1);
  EXPECT_EQ(LoadFW_From_Buffer(*device_, wrong.data(), static_cast<std::uint32_t>(wrong.size())), 1);
  EXPECT_TRUE(Logged(Format("LoadFW_From_Buffer: invalid checksum x%x expected x%x\n",
                            std::accumulate(words.begin(), words.end(), 0u),
                            std::accumulate(words.begin(), words.end(), 0u) + 1)));
  EXPECT_EQ(fx3_->started_at(), 0u) << "written, but a corrupt image is never started";
  EXPECT_TRUE(fx3_->in_boot_loader());
  std::vector<std::size_t> chunks;
  for (const Fx3Request& request : fx3_->Requests()) {
    chunks.push_back(request.data.size());
  }
  EXPECT_EQ(chunks, (std::vector<std::size_t>{64, 64, 32})) << "160 bytes in chunks of 64, and no start";
  {
    const MutexLock lock(fx3_->mutex());
    EXPECT_EQ(fx3_->memories().ram[4], 0x01);
    EXPECT_EQ(fx3_->memories().ram[5], 0x10);
  }

  fx3_->ClearRecords();
  const std::vector<std::uint8_t> sound = Image(0x40000000, words, 0x40000010);
  EXPECT_EQ(LoadFW_From_Buffer(*device_, sound.data(), static_cast<std::uint32_t>(sound.size())), 0);
  EXPECT_EQ(fx3_->started_at(), 0x40000010u);
  ASSERT_EQ(fx3_->Requests().size(), 4u);
  EXPECT_EQ(fx3_->Requests().back().wire_size, 0u) << "the boot loader's start has no data stage";
  EXPECT_FALSE(fx3_->in_boot_loader()) << "the started firmware runs";

  // The firmware came up as a new device: the old handle is gone, a new open reaches the firmware.
  std::uint16_t version = 0;
  EXPECT_EQ(GetCpuVersion(*device_, &version), 1);
  CameraFW camera(ports_);
  camera.OpenCamera(0);
  EXPECT_EQ(camera.GetCpuVersion(), 0x0430);
  EXPECT_TRUE(camera.IsFirmwareAlive());

  // Written into the flash, the signature makes the camera boot from it after a reset.
  const std::uint8_t signature[2] = {0x43, 0x59};
  ASSERT_EQ(WriteSPI(*camera.device, 0, signature, 2, kTargetFlash), 0);
  camera.SendReset();
  EXPECT_EQ(fx3_->resets(), 1);
  EXPECT_FALSE(fx3_->in_boot_loader());
  EXPECT_FALSE(camera.IsFirmwareAlive()) << "the handle of before the reset";
  EXPECT_EQ(camera.device, nullptr) << "a silent device is closed";
  EXPECT_EQ(CountDevicesUSB30(ports_), 0) << "the camera is away for a while after its reset";
  clock_.SleepMs(2000);
  camera.ReopenCamera();
  EXPECT_TRUE(camera.IsFirmwareAlive());

  // An image cut short of its entry section starts nothing.
  const std::vector<std::uint8_t> good = Image(0x40000000, words, 0x40000020);
  camera.device->bulk_commands = false;
  EXPECT_EQ(LoadFW_From_Buffer(*camera.device, good.data(), static_cast<std::uint32_t>(good.size() - 12)), 1);
  EXPECT_EQ(fx3_->started_at(), 0x40000010u);
  EXPECT_EQ(ThrownText([&] { camera.LoadFW_From_Buffer(unsigned_image.data(), 40); }),
            "Error loading emergency FW");
  EXPECT_EQ(LoadFW_From_Buffer(*camera.device, good.data(), static_cast<std::uint32_t>(good.size())), 0);
  EXPECT_EQ(fx3_->started_at(), 0x40000020u);
}

TEST_F(FlashPrimitivesTest, CameraFwOpensAndThrowsItsTexts) {
  OpenOne();
  // Gives up the fixture's own handle first, so the camera is opened through CameraFW alone.
  device_.reset();
  CameraFW camera(ports_);
  EXPECT_EQ(ThrownText([&] { camera.OpenCamera(2); }), "Unknown driver");
  // The scenario has one camera, so index 3 finds none; index 0 below does.
  camera.device_index = 3;
  EXPECT_EQ(ThrownText([&] { camera.OpenCamera(1); }), "Can not open USB3 device using velmora driver");
  camera.device_index = 0;
  camera.bulk_setting = false;
  camera.OpenCamera(1);
  EXPECT_FALSE(camera.device->bulk_commands) << "the bulk setting is copied into every open";
  const std::uint8_t three[3] = {};
  std::uint8_t buffer[4] = {};
  // Three bytes are no valid register length and register 200 is past the last one, so both calls
  // fail below the wrapper, which answers each with a text of its own.
  EXPECT_EQ(ThrownText([&] { camera.WriteSPI(0, three, 3, kTargetRegister); }), "WriteSPI does not respond1");
  EXPECT_EQ(ThrownText([&] { camera.ReadSPI(200, buffer, 2, kTargetRegister); }), "Read device_info fails");
  EXPECT_EQ(ThrownText([&] { camera.c2iWrite(0, three, 3); }), "c2iWrite does not respond");
  camera.CloseCamera();
  EXPECT_EQ(camera.device, nullptr);
  EXPECT_EQ(ThrownText([&] { camera.GetCpuVersion(); }), "Can not open USB3 device using velmora driver");
  // With no device open this returns false, where GetCpuVersion above throws.
  EXPECT_FALSE(camera.IsFirmwareAlive());
}
}  // namespace
}  // namespace ostrel
