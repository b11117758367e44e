#include "firmware/usb3/mcu_channels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "firmware/usb3/usb3_log.h"
#include "firmware/usb3/vendor_request.h"
#include "platform/settings.h"
#include "platform/usb3_protocol.h"

namespace ostrel {
namespace {

namespace pp = usb3::pipe;

// The attempt limits count retries: the loops run from 0 up to and including the limit, so 100
// allows 101 tries.
constexpr int kCheckAttempts = 100;
constexpr int kEraseAttempts = 2000;
constexpr int kWriteAttempts = 500;
constexpr int kSendAttempts = 1000;
constexpr int kFlashReadAttempts = 500;
constexpr int kEepromReadAttempts = 1000;
constexpr int kEepromWriteAttempts = 10000;
constexpr std::uint32_t kWriteAnswerCapacity = 65536;
constexpr std::uint32_t kCheckCapacity = 260;
constexpr std::uint32_t kEraseCapacity = 512;
constexpr std::uint16_t kCheckLength = 0x0100;
constexpr std::uint8_t kEraseAll = 0x02;

// Spaces out retries by 1 ms. Without a clock there is no delay and retries follow each other
// directly.
void Pause(Usb3Device& device) {
  if (device.ports.clock != nullptr) {
    device.ports.clock->SleepMs(1);
  }
}

// Builds the pipe header. For a send, `length` counts the message bytes appended after it; for a
// fetch, it is the number of answer bytes wanted.
std::vector<std::uint8_t> Frame(std::uint16_t operation, std::uint16_t length) {
  std::vector<std::uint8_t> frame(pp::kFrameHeaderSize);
  usb3::Put16(frame, 0, operation);
  usb3::Put16(frame, 2, pp::kChannel);
  usb3::Put16(frame, 4, length);
  return frame;
}

// A boot loader message: command, three bytes (an enable value or 0), length, address, data.
std::vector<std::uint8_t> Message(std::uint8_t command, std::uint32_t enable, std::uint16_t length,
                                  std::uint16_t address, const std::uint8_t* data = nullptr,
                                  std::uint32_t data_length = 0) {
  std::vector<std::uint8_t> message(pp::kMessageHeaderSize);
  message[0] = command;
  // The low 24 bits of the enable value go out highest byte first: 0x123456 becomes 0x12, 0x34,
  // 0x56.
  message[1] = static_cast<std::uint8_t>(enable >> 16);
  message[2] = static_cast<std::uint8_t>(enable >> 8);
  message[3] = static_cast<std::uint8_t>(enable);
  // The length is passed separately from `data_length` because a read names the bytes it wants
  // while carrying no data.
  usb3::Put16(message, 4, length);
  usb3::Put16(message, 6, address);
  if (data != nullptr) {
    message.insert(message.end(), data, data + data_length);
  }
  return message;
}

// Sends one framed message, trying again after a pause until a request succeeds. Callers hold the
// device lock. A message longer than kMaxMessage is not sent and ends as a failure once the
// attempts are used up.
int Send(Usb3Device& device, const std::uint8_t* message, std::uint32_t length, int attempts) {
  for (int attempt = 0; attempt <= attempts; ++attempt) {
    if (length <= pp::kMaxMessage) {
      std::vector<std::uint8_t> frame = Frame(pp::kSend, static_cast<std::uint16_t>(length));
      frame.insert(frame.end(), message, message + length);
      if (u3VrReqBulkBid(device, usb3::request::kMcuPipe, frame.data(),
                         static_cast<std::uint16_t>(frame.size()), nullptr, 0, nullptr, false) == 0) {
        return 0;
      }
    }
    Pause(device);
  }
  return 1;
}

std::uint32_t EnableValue(const Usb3Device& device, const Setting& setting) {
  return device.ports.settings->Hex32(setting) & 0xFFFFFF;
}

// Reads memory through the pipe in messages of at most 512 bytes.
int PipeRead(Usb3Device& device, std::uint8_t command, std::uint32_t address, std::uint8_t* buffer,
             std::uint32_t count, int attempts) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  // With chunks of 512, a count of 1200 is read as 512, 512 and 176 bytes at address + 0, + 512
  // and + 1024. The message holds a 16-bit address, so the range has to lie within the first 64
  // KB. A failed chunk ends the read, with the earlier chunks already in the buffer.
  for (std::uint32_t offset = 0; offset < count; offset += pp::kMaxChunk) {
    const auto chunk = static_cast<std::uint16_t>(std::min<std::uint32_t>(pp::kMaxChunk, count - offset));
    const std::vector<std::uint8_t> message =
        Message(command, 0, chunk, static_cast<std::uint16_t>(address + offset));
    if (ExchangeMcuMessage(device, message.data(), static_cast<std::uint32_t>(message.size()),
                           buffer + offset, count, attempts) != 0) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Lays out five 16-bit words: prefix, total size, zero, command and request id. The size counts
// the whole ten-byte message, header included.
std::array<std::uint8_t, 10> McuCommandMessage(std::uint16_t command, std::uint16_t request_id) {
  std::array<std::uint8_t, usb3::mcu::kCommandSize> message{};
  usb3::Put16(message, 0, usb3::mcu::kPrefix);
  usb3::Put16(message, 2, usb3::mcu::kCommandSize);
  usb3::Put16(message, 4, 0);
  usb3::Put16(message, 6, command);
  usb3::Put16(message, 8, request_id);
  return message;
}

// Accepts an answer only if its prefix, acknowledgement and request id all match. `answer` must
// have room for kMcuAnswerCapacity bytes, since that much is offered to the request and viewed
// afterwards.
int SendCommandToStmMcu(Usb3Device& device, std::uint16_t command, std::uint8_t* answer) {
  // Each command takes a new id, used up even if the request fails. The 16-bit value wraps to 0
  // after 65535, which does no harm because ids are only compared for equality.
  const std::uint16_t id = device.mcu_request_id++;
  std::array<std::uint8_t, usb3::mcu::kCommandSize> message = McuCommandMessage(command, id);
  std::uint16_t received = 0;
  if (u3VrReqBulkBid(device, usb3::request::kMcuCommand, message.data(), usb3::mcu::kCommandSize, answer,
                     kMcuAnswerCapacity, &received, true) != 0) {
    Usb3Log(device.ports.debug, "SendCommandToStmMcu error on u3VrReqBulkBid\n");
    return 1;
  }
  const std::span<const std::uint8_t> bytes(answer, kMcuAnswerCapacity);
  if (usb3::Get16(bytes, 0) != usb3::mcu::kPrefix) {
    Usb3Log(device.ports.debug, "SendCommandToStmMcu wrong FX3_MCU_PREFIX\n");
    return 1;
  }
  if (usb3::Get16(bytes, 4) != usb3::mcu::kAckOk) {
    Usb3Log(device.ports.debug, "SendCommandToStmMcu ack is not FX3_MCU_ACK_OK\n");
    return 1;
  }
  // The id sits at byte 6 in the answer but at byte 8 in the command. Comparing it rejects an
  // answer left over from an earlier command.
  if (usb3::Get16(bytes, 6) != id) {
    Usb3Log(device.ports.debug, "CameraFW::SendCommandToStmMcu ack-req_id is not cmd-req_id\n");
    return 1;
  }
  return 0;
}

// The version is the first word after the answer header. `*version` is left unchanged on failure.
int GetMcuVersion(Usb3Device& device, std::uint16_t* version) {
  std::array<std::uint8_t, kMcuAnswerCapacity> answer{};
  if (SendCommandToStmMcu(device, usb3::mcu::kVersion, answer.data()) != 0) {
    return 1;
  }
  *version = usb3::Get16(answer, usb3::mcu::kAnswerHeaderSize);
  return 0;
}

// Fills 12 bytes of `out`, or none on failure.
int GetMcuId(Usb3Device& device, std::uint8_t* out) {
  std::array<std::uint8_t, kMcuAnswerCapacity> answer{};
  if (SendCommandToStmMcu(device, usb3::mcu::kIdentifier, answer.data()) != 0) {
    return 1;
  }
  for (int i = 0; i < 6; ++i) {
    const std::uint16_t word =
        usb3::Get16(answer, usb3::mcu::kAnswerHeaderSize + 2 * static_cast<std::size_t>(i));
    // Stores each word high byte first, whatever the host's byte order: 0x1234 becomes 0x12, 0x34.
    out[2 * i] = static_cast<std::uint8_t>(word >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(word);
  }
  return 0;
}

// Sends a message, then collects its answer piece by piece until a fetch comes back less than full
// or `capacity` is reached. `attempts` applies to the send and starts afresh for each piece.
// Success says only that the transfer worked; judging the answer's content is left to the caller.
int ExchangeMcuMessage(Usb3Device& device, const std::uint8_t* message, std::uint32_t length,
                       std::uint8_t* answer, std::uint32_t capacity, int attempts, std::uint32_t* received) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok() || Send(device, message, length, attempts) != 0) {
    return 1;
  }
  std::uint32_t position = 0;
  for (;;) {
    bool fetched = false;
    std::uint16_t got = 0;
    for (int attempt = 0; attempt <= attempts && !fetched; ++attempt) {
      // Asks for no more than the room left, so that a later piece cannot run past the answer
      // buffer.
      const auto wanted =
          static_cast<std::uint16_t>(std::min<std::uint32_t>(capacity - position, pp::kMaxFetch));
      std::vector<std::uint8_t> frame = Frame(pp::kFetch, wanted);
      // Cleared for each try so that a count from a failed one is not added to the position.
      got = 0;
      fetched = u3VrReqBulkBid(device, usb3::request::kMcuPipe, frame.data(),
                               static_cast<std::uint16_t>(frame.size()), answer + position, wanted, &got,
                               false) == 0;
      if (!fetched) {
        Pause(device);
      }
    }
    if (!fetched) {
      return 1;
    }
    position += got;
    // Updated after each piece, so after a later failure it still tells how many bytes arrived. If
    // the send itself fails it is not written.
    if (received != nullptr) {
      *received = position;
    }
    // A full fetch may have left more behind.
    if (got != pp::kMaxFetch || position >= capacity) {
      return 0;
    }
  }
}

// For messages whose answer is not wanted here: nothing is fetched from the pipe.
int SendMcuMessage(Usb3Device& device, const std::uint8_t* message, std::uint32_t length) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  return Send(device, message, length, kSendAttempts);
}

// Success means that the check message was sent and an answer fetched; the answer's bytes are not
// examined.
int CheckC51Bootloader(Usb3Device& device) {
  const std::vector<std::uint8_t> message = Message(pp::kCheck, 0, kCheckLength, 0);
  std::array<std::uint8_t, kCheckCapacity> answer{};
  return ExchangeMcuMessage(device, message.data(), static_cast<std::uint32_t>(message.size()), answer.data(),
                            kCheckCapacity, kCheckAttempts);
}

int GlobalEraseFlashC51_PG(Usb3Device& device, std::uint32_t size, bool new_bootloader) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  if (!new_bootloader) {
    if (CheckC51Bootloader(device) != 0) {
      Usb3Log(device.ports.debug,
              "GlobalEraseFlashC51_PG: camera MCU can't be updated due to old bootloader\r\n");
      return 1;
    }
    return 0;
  }
  const std::uint8_t data[3] = {kEraseAll, static_cast<std::uint8_t>(size >> 8),
                                static_cast<std::uint8_t>(size)};
  const std::vector<std::uint8_t> message =
      Message(pp::kErase, EnableValue(device, settings::kC51EraseEnable), 3, 0, data, 3);
  std::vector<std::uint8_t> answer(kEraseCapacity);
  return ExchangeMcuMessage(device, message.data(), static_cast<std::uint32_t>(message.size()), answer.data(),
                            kEraseCapacity, kEraseAttempts);
}

int WriteC51Falsh_PG(Usb3Device& device, const std::uint8_t* image, std::uint32_t length,
                     bool new_bootloader) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  if (!new_bootloader && CheckC51Bootloader(device) != 0) {
    Usb3Log(device.ports.debug, "WriteC51Falsh_PG: camera MCU can't be updated due to old bootloader\r\n");
    return 1;
  }
  const std::uint32_t enable = EnableValue(device, settings::kC51WriteEnable);
  std::vector<std::uint8_t> answer(kWriteAnswerCapacity);
  int result = 0;
  for (std::uint32_t offset = 0; offset < length && result == 0; offset += pp::kMaxChunk) {
    const auto chunk = static_cast<std::uint16_t>(std::min<std::uint32_t>(pp::kMaxChunk, length - offset));
    const std::vector<std::uint8_t> message =
        Message(pp::kFlashWrite, enable, chunk, static_cast<std::uint16_t>(offset), image + offset, chunk);
    result = ExchangeMcuMessage(device, message.data(), static_cast<std::uint32_t>(message.size()),
                                answer.data(), kWriteAnswerCapacity, kWriteAttempts);
  }
  const std::vector<std::uint8_t> closing = Message(pp::kFlashWrite, enable, 0, 0);
  result |= Send(device, closing.data(), static_cast<std::uint32_t>(closing.size()), kSendAttempts);
  if (new_bootloader) {
    std::vector<std::uint8_t> scratch(pp::kMaxFetch);
    std::uint32_t total = 0;
    int fetches = 0;
    for (; total < length && fetches < kDrainFetches; ++fetches) {
      std::vector<std::uint8_t> frame = Frame(pp::kFetch, pp::kMaxFetch);
      std::uint16_t got = 0;
      if (u3VrReqBulkBid(device, usb3::request::kMcuPipe, frame.data(),
                         static_cast<std::uint16_t>(frame.size()), scratch.data(), pp::kMaxFetch, &got,
                         false) == 0) {
        total += got;
      }
    }
    if (total < length) {
      Usb3Log(device.ports.debug, "WriteC51Falsh_PG: %u of %u answer bytes after %d fetches\r\n", total,
              length, fetches);
    }
  }
  return result;
}

int c51ReadFlash(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, std::uint32_t count) {
  return PipeRead(device, pp::kFlashRead, address, buffer, count, kFlashReadAttempts);
}

// Differs from c51ReadFlash in the command and in allowing twice as many retries.
int ReadEepromC51_PG(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, std::uint32_t count) {
  return PipeRead(device, pp::kEepromRead, address, buffer, count, kEepromReadAttempts);
}

// Writes in chunks and stops at the first failure, which leaves the earlier chunks in the EEPROM.
// A length of 0 sends nothing and succeeds.
int WriteEepromC51_PG(Usb3Device& device, std::uint32_t address, const std::uint8_t* data,
                      std::uint32_t length) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  // Reused for each chunk; the answers are fetched to complete the exchange and their content is
  // dropped.
  std::vector<std::uint8_t> answer(kEraseCapacity);
  for (std::uint32_t offset = 0; offset < length; offset += pp::kMaxChunk) {
    const auto chunk = static_cast<std::uint16_t>(std::min<std::uint32_t>(pp::kMaxChunk, length - offset));
    const std::vector<std::uint8_t> message = Message(
        pp::kEepromWrite, 0, chunk, static_cast<std::uint16_t>(address + offset), data + offset, chunk);
    if (ExchangeMcuMessage(device, message.data(), static_cast<std::uint32_t>(message.size()), answer.data(),
                           kEraseCapacity, kEepromWriteAttempts) != 0) {
      return 1;
    }
  }
  return 0;
}

// Scales in double and narrows only at the end: a reading of 2048 gives 0.9 * 4 = 3.6.
float SupplyVoltage(std::uint16_t reading) {
  return static_cast<float>(reading * 1.8 / 4096 * 4.0);
}

// Here the factor 1.42 replaces the 4.0 of SupplyVoltage: a reading of 2048 gives 1.42 * 0.9 =
// 1.278.
float SupplyCurrent(std::uint16_t reading) {
  return static_cast<float>(reading * 1.42 * 1.8 / 4096);
}

int SupplyVoltageReading(float volts) {
  return static_cast<int>(std::lround(volts * 4096 / (1.8 * 4.0)));
}

int SupplyCurrentReading(float amperes) {
  return static_cast<int>(std::lround(amperes * 4096 / (1.42 * 1.8)));
}

}  // namespace ostrel
