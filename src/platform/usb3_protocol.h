#pragma once

// What the host side of the USB3 transport and the devices that answer it (the camera, the simulated one)
// both speak: the vendor requests, endpoints and the byte layouts of the FX3 firmware's bulk command and
// acknowledgement. Little-endian, no padding.
#include <cstdint>
#include <span>

namespace ostrel::usb3 {

inline constexpr std::uint32_t kPrefix = 0x55335670;
inline constexpr std::uint16_t kCommandVendorRequest = 0x003F;
inline constexpr std::size_t kCommandHeaderSize = 22;
inline constexpr std::size_t kAckHeaderSize = 12;
inline constexpr std::uint16_t kAckPending = 0x0088;
inline constexpr std::uint16_t kAckFailed = 0x008A;

inline constexpr std::uint8_t kEndpointCommand = 0x02;
inline constexpr std::uint8_t kEndpointAck = 0x82;
inline constexpr std::uint8_t kEndpointEvent = 0x81;

inline constexpr std::uint8_t kRequestTypeOut = 0x40;  // host to device, vendor, device
inline constexpr std::uint8_t kRequestTypeIn = 0xC0;   // device to host, vendor, device

// Vendor request codes of the controller firmware (and of its boot ROM for 0xA0).
namespace request {
inline constexpr std::uint8_t kRamWrite = 0xA0;  // write controller RAM; with no data: start there
inline constexpr std::uint8_t kShiftOut = 0xB0;  // SPI bytes out
inline constexpr std::uint8_t kShiftIn = 0xB1;   // SPI bytes in
inline constexpr std::uint8_t kLiveness = 0xB6;
inline constexpr std::uint8_t kDeselectFlash = 0xB9;
inline constexpr std::uint8_t kSelectFlash = 0xBA;
inline constexpr std::uint8_t kDeselectRegister = 0xBB;
inline constexpr std::uint8_t kSelectRegister = 0xBC;
inline constexpr std::uint8_t kVersion = 0xC0;
inline constexpr std::uint8_t kRunning = 0xC1;
inline constexpr std::uint8_t kRegisterWrite = 0xE3;
inline constexpr std::uint8_t kSetup = 0xE4;  // two 32-bit words for the next transfer
inline constexpr std::uint8_t kFlashRead = 0xE6;
inline constexpr std::uint8_t kRegisterRead = 0xE7;
inline constexpr std::uint8_t kFlashData = 0xE8;
inline constexpr std::uint8_t kRawRead = 0xE9;
inline constexpr std::uint8_t kMcuStart = 0xEA;
inline constexpr std::uint8_t kMcuWrite = 0xEB;
inline constexpr std::uint8_t kMcuRead = 0xEC;
inline constexpr std::uint8_t kMcuErase = 0xEE;
inline constexpr std::uint8_t kRawWrite = 0xEF;
inline constexpr std::uint8_t kCpu2Reset = 0xF3;
inline constexpr std::uint8_t kReset = 0xFF;
inline constexpr std::uint8_t kMcuCommand = 0x90;  // to the STM32 firmware
inline constexpr std::uint8_t kMcuPipe = 0x91;     // to the C8051 boot loader
}  // namespace request

// The microcontroller command and its answer (request 0x90).
namespace mcu {
inline constexpr std::uint16_t kPrefix = 0xF30C;
inline constexpr std::uint16_t kCommandSize = 10;
inline constexpr std::uint16_t kAnswerHeaderSize = 8;
inline constexpr std::uint16_t kAckOk = 0;
inline constexpr std::uint16_t kVersion = 0x00;
inline constexpr std::uint16_t kSupplyVoltage = 0x0C;
inline constexpr std::uint16_t kSupplyCurrent = 0x0D;
inline constexpr std::uint16_t kIdentifier = 0x10;
}  // namespace mcu

// The boot loader pipe (request 0x91): a frame header, then boot loader messages.
namespace pipe {
inline constexpr std::uint16_t kSend = 0;
inline constexpr std::uint16_t kFetch = 1;
inline constexpr std::uint16_t kChannel = 3;
inline constexpr std::size_t kFrameHeaderSize = 6;
inline constexpr std::size_t kMessageHeaderSize = 8;
inline constexpr std::size_t kMaxMessage = 762;
inline constexpr std::uint16_t kMaxFetch = 768;
inline constexpr std::uint16_t kMaxChunk = 512;
inline constexpr std::uint8_t kCheck = 0xFD;
inline constexpr std::uint8_t kErase = 0xF0;
inline constexpr std::uint8_t kFlashWrite = 0xF1;
inline constexpr std::uint8_t kFlashRead = 0xF2;
inline constexpr std::uint8_t kEepromWrite = 0xE1;
inline constexpr std::uint8_t kEepromRead = 0xE0;
}  // namespace pipe

// Serial flash commands shifted out on the SPI bus.
namespace spi {
inline constexpr std::uint8_t kReadStatus = 0x05;  // bit 0: write in progress
inline constexpr std::uint8_t kWriteEnable = 0x06;
inline constexpr std::uint8_t kWriteDisable = 0x04;
inline constexpr std::uint8_t kSectorErase = 0xD8;  // 64 KB
inline constexpr std::uint8_t kPageProgram = 0x02;
inline constexpr std::uint8_t kRead = 0x03;
inline constexpr std::uint32_t kSectorSize = 0x10000;
inline constexpr std::uint32_t kPageSize = 256;
}  // namespace spi

// The second word of a setup request: what the transfer after it does.
inline constexpr std::uint32_t kSetupFlash = 0x20;
inline constexpr std::uint32_t kSetupRead = 0x08;

// The controller firmware image: signature "CY", then sections of (length in words, load address, words);
// a section of length 0 holds the entry address and is followed by the checksum of all words.
inline constexpr std::uint16_t kImageSignature = 0x5943;

enum class Direction : std::uint16_t { kHostToDevice = 0, kDeviceToHost = 1, kBoth = 2 };

inline void Put16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void Put32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  Put16(bytes, offset, static_cast<std::uint16_t>(value));
  Put16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}
inline std::uint16_t Get16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return Get16(bytes, offset) | (static_cast<std::uint32_t>(Get16(bytes, offset + 2)) << 16);
}
// The little-endian word at a place in a buffer.
inline std::uint32_t WordAt(const std::uint8_t* bytes) {
  return Get32(std::span<const std::uint8_t>(bytes, 4), 0);
}
inline void PutWordAt(std::uint8_t* bytes, std::uint32_t value) {
  Put32(std::span<std::uint8_t>(bytes, 4), 0, value);
}

// The header of a bulk command; the data carried follows it.
struct Command {
  std::uint32_t prefix = kPrefix;
  std::uint16_t flags = 0;
  std::uint16_t command = kCommandVendorRequest;
  std::uint16_t payload_length = 10;
  std::uint16_t request_id = 0;
  Direction direction = Direction::kHostToDevice;
  std::uint16_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;

  void WriteTo(std::span<std::uint8_t> bytes) const {
    Put32(bytes, 0, prefix);
    Put16(bytes, 4, flags);
    Put16(bytes, 6, command);
    Put16(bytes, 8, payload_length);
    Put16(bytes, 10, request_id);
    Put16(bytes, 12, static_cast<std::uint16_t>(direction));
    Put16(bytes, 14, request);
    Put16(bytes, 16, value);
    Put16(bytes, 18, index);
    Put16(bytes, 20, length);
  }
  static Command ReadFrom(std::span<const std::uint8_t> bytes) {
    Command c;
    c.prefix = Get32(bytes, 0);
    c.flags = Get16(bytes, 4);
    c.command = Get16(bytes, 6);
    c.payload_length = Get16(bytes, 8);
    c.request_id = Get16(bytes, 10);
    c.direction = static_cast<Direction>(Get16(bytes, 12));
    c.request = Get16(bytes, 14);
    c.value = Get16(bytes, 16);
    c.index = Get16(bytes, 18);
    c.length = Get16(bytes, 20);
    return c;
  }
};

// The header of an acknowledgement; for a finished device-to-host request, `length` data bytes follow.
struct Ack {
  std::uint32_t prefix = kPrefix;
  std::uint16_t status = 0;
  std::uint16_t command = kCommandVendorRequest;
  std::uint16_t length = 0;  // data bytes that follow; pending: milliseconds until the next one
  std::uint16_t request_id = 0;

  void WriteTo(std::span<std::uint8_t> bytes) const {
    Put32(bytes, 0, prefix);
    Put16(bytes, 4, status);
    Put16(bytes, 6, command);
    Put16(bytes, 8, length);
    Put16(bytes, 10, request_id);
  }
  static Ack ReadFrom(std::span<const std::uint8_t> bytes) {
    Ack a;
    a.prefix = Get32(bytes, 0);
    a.status = Get16(bytes, 4);
    a.command = Get16(bytes, 6);
    a.length = Get16(bytes, 8);
    a.request_id = Get16(bytes, 10);
    return a;
  }
};

}  // namespace ostrel::usb3
