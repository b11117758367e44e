#include "firmware/usb3/mcu_channels.h"

#include <gtest/gtest.h>

#include <numeric>

#include "firmware/usb3/camera_fw.h"
#include "platform/usb3_protocol.h"
#include "support/usb3_bus.h"

namespace ostrel {
namespace {

using sim::Fx3Request;
using testing_support::ThrownText;

// The boot loader messages the device received through the pipe: command, length and address of each.
struct SeenMessage {
  std::uint8_t command;
  std::uint16_t length;
  std::uint16_t address;
  // Lets EXPECT_EQ compare whole message lists, so a missing, extra or reordered message fails a
  // test.
  bool operator==(const SeenMessage&) const = default;
};

class McuChannelsTest : public testing_support::VirtualUsb3Bus {
 protected:
  // Rebuilds the sent messages from the recorded pipe requests, in order. A message starts at byte
  // 6 of the pipe data, so its command is at 6, its length at 10 and its address at 12; the 14
  // byte minimum keeps these reads in range. Fetches are left out.
  std::vector<SeenMessage> Messages() const {
    std::vector<SeenMessage> seen;
    for (const Fx3Request& request : fx3_->Requests()) {
      const std::span<const std::uint8_t> data(request.data);
      if (request.request == usb3::request::kMcuPipe && data.size() >= 14 &&
          usb3::Get16(data, 0) == usb3::pipe::kSend) {
        seen.push_back({data[6], usb3::Get16(data, 10), usb3::Get16(data, 12)});
      }
    }
    return seen;
  }
  // Answers every command to the STM32 firmware with this status and identifier offset.
  void AnswerCommands(std::uint16_t status, int id_offset, std::uint16_t prefix = usb3::mcu::kPrefix) {
    // The lambda copies its captures because the device keeps it after this function has returned.
    fx3_->SetHandler(
        usb3::request::kMcuCommand, [=](const Fx3Request& request, std::vector<std::uint8_t>* answer) {
          answer->assign(10, 0);
          usb3::Put16(*answer, 0, prefix);
          usb3::Put16(*answer, 2, 10);
          usb3::Put16(*answer, 4, status);
          // The identifier is echoed from bytes 8 and 9 of the request, so an offset of 0 always
          // matches. The cast wraps: with offset -1, request 0 is answered with 65535, still a
          // mismatch.
          usb3::Put16(*answer, 6, static_cast<std::uint16_t>(usb3::Get16(request.data, 8) + id_offset));
          usb3::Put16(*answer, 8, 0x0203);
          return true;
        });
  }
};

TEST_F(McuChannelsTest, Stm32FirmwareAnswersVersionIdentifierAndReadings) {
  OpenOne("<fx3 mcu='stm32' mcu_version='515' supply_reading='2048' current_reading='2048'/>");
  std::uint16_t version = 0;
  EXPECT_EQ(GetMcuVersion(*device_, &version), 0);
  EXPECT_EQ(version, 515);
  std::uint8_t id[12] = {};
  EXPECT_EQ(GetMcuId(*device_, id), 0);
  EXPECT_EQ(id[0], 0x30);
  EXPECT_EQ(id[1], 0x52) << "each word most significant byte first";
  EXPECT_EQ(device_->mcu_request_id, 2);

  // The camera below is given no device, so ReadVoltages has to open one itself; the fixture's
  // handle is dropped first.
  device_.reset();
  CameraFW camera(ports_);
  float voltage = 0;
  float current = 0;
  camera.ReadVoltages(&voltage, &current);
  EXPECT_FLOAT_EQ(voltage, 3.6f);
  EXPECT_NEAR(current, 1.278, 0.0005);
  EXPECT_EQ(camera.device, nullptr) << "closed again";
}

TEST_F(McuChannelsTest, AnswersTheCommandsRefuse) {
  OpenOne("<fx3 mcu='stm32'/>");
  CameraFW camera(ports_);
  camera.device = std::move(device_);
  std::uint8_t answer[kMcuAnswerCapacity] = {};

  // Status 2 separates the two layers: SendCommandToStmMcu refuses it and GetMcuVersion throws,
  // while McuCommand lets it through.
  AnswerCommands(2, 0);
  EXPECT_EQ(SendCommandToStmMcu(*camera.device, 0, answer), 1);
  EXPECT_TRUE(Logged("SendCommandToStmMcu ack is not FX3_MCU_ACK_OK\n"));
  EXPECT_EQ(ThrownText([&] { camera.McuCommand(0, answer); }), "(nothing thrown)") << "status 2 passes here";
  EXPECT_EQ(ThrownText([&] { camera.GetMcuVersion(); }), "CameraFW::SendCommandToStmMcu failed");

  AnswerCommands(0, -1);
  EXPECT_EQ(SendCommandToStmMcu(*camera.device, 0, answer), 1);
  EXPECT_TRUE(Logged("CameraFW::SendCommandToStmMcu ack-req_id is not cmd-req_id\n"));
  EXPECT_EQ(ThrownText([&] { camera.McuCommand(0, answer); }), "MCU Communication ERROR req_id");

  AnswerCommands(0, 0, 0x1234);
  EXPECT_EQ(SendCommandToStmMcu(*camera.device, 0, answer), 1);
  EXPECT_TRUE(Logged("SendCommandToStmMcu wrong FX3_MCU_PREFIX\n"));
  EXPECT_EQ(ThrownText([&] { camera.McuCommand(0, answer); }), "MCU Communication ERROR Prefix");
  // Unlike status 2, status 3 makes McuCommand throw as well.
  AnswerCommands(3, 0);
  EXPECT_EQ(ThrownText([&] { camera.McuCommand(0, answer); }), "MCU Communication ERROR ack");
}

TEST_F(McuChannelsTest, C51ImageGoesOutInChunksAndComesBack) {
  OpenOne("<fx3 mcu='c8051'/>");
  std::vector<std::uint8_t> image(1300);
  std::iota(image.begin(), image.end(), std::uint8_t{0});
  EXPECT_EQ(GlobalEraseFlashC51_PG(*device_, 0x4000, true), 0);
  EXPECT_EQ(WriteC51Falsh_PG(*device_, image.data(), 1300, true), 0);
  EXPECT_EQ(Messages(),
            (std::vector<SeenMessage>{
                {0xF0, 3, 0}, {0xF1, 512, 0}, {0xF1, 512, 512}, {0xF1, 276, 1024}, {0xF1, 0, 0}}));
  {
    const MutexLock lock(fx3_->mutex());
    EXPECT_EQ(fx3_->memories().mcu_flash.Read(0, 1300), image);
    EXPECT_TRUE(fx3_->memories().pipe_answers.empty()) << "the echo of the write was drained";
  }
  std::uint8_t read[600] = {};
  EXPECT_EQ(c51ReadFlash(*device_, 700, read, 600), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(read, read + 600),
            std::vector<std::uint8_t>(image.begin() + 700, image.begin() + 1300));

  const std::uint8_t eeprom[4] = {0x05, 0x01, 0x00, 0x00};
  EXPECT_EQ(WriteEepromC51_PG(*device_, 0xFC0E, eeprom, 4), 0);
  CameraFW camera(ports_);
  camera.device = std::move(device_);
  EXPECT_EQ(camera.ReadEepromC51(), 0x0105u);
  EXPECT_EQ(camera.c51ReadFlash(), 0x08070605u) << "4 bytes at address 5";
}

TEST_F(McuChannelsTest, OldBootLoaderIsRefused) {
  OpenOne("<fx3 mcu='c8051' c51_loader='old'/>");
  EXPECT_EQ(CheckC51Bootloader(*device_), 1);
  const std::uint8_t image[4] = {1, 2, 3, 4};
  EXPECT_EQ(WriteC51Falsh_PG(*device_, image, 4, false), 1);
  EXPECT_TRUE(Logged("WriteC51Falsh_PG: camera MCU can't be updated due to old bootloader\r\n"));
  EXPECT_EQ(GlobalEraseFlashC51_PG(*device_, 4, false), 1);
  EXPECT_TRUE(Logged("GlobalEraseFlashC51_PG: camera MCU can't be updated due to old bootloader\r\n"));
  // A refused write or erase must stop at the check, before anything could change the flash.
  for (const SeenMessage& message : Messages()) {
    EXPECT_EQ(message.command, 0xFD) << "nothing but the checks was sent";
  }
  CameraFW camera(ports_);
  camera.device = std::move(device_);
  EXPECT_EQ(ThrownText([&] { camera.GlobalEraseFlashC51(4); }), "c51Erase error");
  EXPECT_EQ(ThrownText([&] { camera.WriteC51Flash(image, 4); }), "c51WriteFlash does not respond");

  OpenOne("<fx3 mcu='c8051'/>");
  EXPECT_EQ(GlobalEraseFlashC51_PG(*device_, 4, false), 0) << "the older protocol only checks";
  EXPECT_EQ(Messages(), (std::vector<SeenMessage>{{0xFD, 0x0100, 0}}));
}

TEST_F(McuChannelsTest, FetchesRepeatAfterAFullAnswerAndLongMessagesNeverGo) {
  OpenOne("<fx3 mcu='c8051'/>");
  std::vector<std::size_t> answers = {768, 700};
  int fetches = 0;
  // Sends are accepted without an answer; each fetch takes the next size from answers. Both locals
  // are captured by reference, so resetting them below prepares the next exchange, and at() throws
  // on a fetch beyond the list.
  fx3_->SetHandler(usb3::request::kMcuPipe,
                   [&](const Fx3Request& request, std::vector<std::uint8_t>* answer) {
                     if (usb3::Get16(request.data, 0) == usb3::pipe::kFetch) {
                       answer->assign(answers.at(static_cast<std::size_t>(fetches++)), 0x5A);
                     }
                     return true;
                   });
  std::vector<std::uint8_t> buffer(4096);
  const std::uint8_t message[8] = {0xF2, 0, 0, 0, 0, 1, 0, 0};
  std::uint32_t received = 0;
  // 768 bytes count as a full answer and cause another fetch; the shorter 700 ends the exchange,
  // giving 768 + 700 = 1468.
  EXPECT_EQ(ExchangeMcuMessage(*device_, message, 8, buffer.data(), 4096, 0, &received), 0);
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(received, 1468u);
  answers = {700};
  fetches = 0;
  EXPECT_EQ(ExchangeMcuMessage(*device_, message, 8, buffer.data(), 4096, 0, &received), 0);
  EXPECT_EQ(fetches, 1) << "700 bytes end the exchange";

  // Drops the requests of the exchanges above, so that an empty list proves nothing was sent.
  fx3_->ClearRecords();
  const std::uint32_t before = clock_.NowMs();
  const std::vector<std::uint8_t> too_long(763);
  // With the 6 bytes that precede a message in the pipe data, 763 would make 769, one more than a
  // full 768. The last argument, 5, allows five repeats after the first try.
  EXPECT_EQ(ExchangeMcuMessage(*device_, too_long.data(), 763, buffer.data(), 4096, 5), 1);
  EXPECT_TRUE(fx3_->Requests().empty()) << "763 bytes never go out";
  EXPECT_EQ(clock_.NowMs() - before, 6u) << "six tries, 1 ms apart";
}

}  // namespace
}  // namespace ostrel
