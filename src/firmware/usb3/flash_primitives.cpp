/*
 * Carries out flash, register, microcontroller and RAM-loading operations on the controller as
 * sequences of vendor requests. The firmware version picks one of three generations: for the early
 * one serial-flash frames are spelled out request by request, while later ones take a setup
 * request followed by the data. Multi-request flash and microcontroller operations hold the
 * resource lock, so that other users of the lock cannot come between a setup and its data. Long
 * transfers are cut into chunks and stop at the first failure, leaving earlier chunks done.
 * Writing does not erase: the caller erases the area first.
 */
#include "firmware/usb3/flash_primitives.h"

#include <algorithm>
#include <array>
#include <vector>

#include "firmware/usb3/usb3_log.h"
#include "firmware/usb3/vendor_request.h"
#include "platform/usb3_protocol.h"

namespace ostrel {
namespace {

namespace rq = usb3::request;

constexpr std::uint32_t kEarlyChunk = 64;
// Register addresses are 0 to 127 because bit 7 of the address byte is set in register writes.
constexpr std::uint32_t kRegisterCount = 128;
constexpr std::uint32_t kRegisterBlockMax = 64;
constexpr std::uint32_t kMcuChunkEndpoint0 = 64;
constexpr std::uint32_t kMcuChunkBulk = 240;
constexpr std::uint32_t kMcuReadSize = 64;
constexpr std::uint32_t kC2PageSize = 512;
constexpr std::uint32_t kRamChunk = 64;
constexpr std::uint8_t kPlainBootImage = 0xB0;  // the image type byte of a plain FX3 boot image

// The last argument of VendorRequest is false, so the lock is not taken here: the caller must
// already hold it. The length has to fit 16 bits. The const_cast is there because one non-const
// buffer parameter serves both directions.
int Out(Usb3Device& device, std::uint8_t request, const std::uint8_t* data = nullptr,
        std::uint32_t length = 0) {
  return VendorRequest(device, request, 0, 0, const_cast<std::uint8_t*>(data),
                       static_cast<std::uint16_t>(length), true, false);
}

int Out(Usb3Device& device, std::uint8_t request, std::initializer_list<std::uint8_t> bytes) {
  const std::vector<std::uint8_t> data(bytes);
  return Out(device, request, data.data(), static_cast<std::uint32_t>(data.size()));
}

// Like Out, it relies on the caller holding the lock, and the length has to fit 16 bits.
int In(Usb3Device& device, std::uint8_t request, std::uint8_t* buffer, std::uint32_t length) {
  return VendorRequest(device, request, 0, 0, buffer, static_cast<std::uint16_t>(length), false, false);
}

// The setup request: two 32-bit little-endian words.
int Setup(Usb3Device& device, std::uint32_t first, std::uint32_t second) {
  std::array<std::uint8_t, 8> words{};
  usb3::Put32(words, 0, first);
  usb3::Put32(words, 4, second);
  return Out(device, rq::kSetup, words.data(), 8);
}

// The setup of a flash transfer: the serial-flash command and the 24-bit address, most significant first.
int SetupFlash(Usb3Device& device, std::uint8_t command, std::uint32_t address) {
  // Setup sends the word in little-endian order, so the command sits in the low byte and goes
  // first. Address 0x123456 gives 0x563412 in the upper three bytes, which travel as command,
  // 0x12, 0x34, 0x56.
  const std::uint32_t first =
      command | ((address >> 16) & 0xFF) << 8 | ((address >> 8) & 0xFF) << 16 | (address & 0xFF) << 24;
  return Setup(device, first, usb3::kSetupFlash);
}

// One serial-flash command in its own chip-select frame. Here and below the requests go out in the order
// written, each its own statement (C++ leaves open the order in which the operands of `|` are evaluated);
// every request of a frame is sent even after one failed, so that the frame is closed, and the results are
// or-ed.
int FlashCommand(Usb3Device& device, std::initializer_list<std::uint8_t> bytes) {
  int result = Out(device, rq::kSelectFlash);
  result |= Out(device, rq::kShiftOut, bytes);
  result |= Out(device, rq::kDeselectFlash);
  return result;
}

// The start request of the microcontroller operations: incoming without data, taking the (re-entrant) lock
// itself.
int McuStart(Usb3Device& device) {
  return VendorRequest(device, rq::kMcuStart, 0, 0, nullptr, 0, false, true);
}

// The setting is read from the open device, so a change to CameraFW::bulk_setting takes effect
// only when the camera is opened again.
std::uint32_t McuChunk(const Usb3Device& device) {
  return device.bulk_commands ? kMcuChunkBulk : kMcuChunkEndpoint0;
}

// Programs the data chunk by chunk; the caller holds the lock and has erased the area. The early
// and middle generations take 64 bytes at a time, so 150 bytes go out as 64, 64 and 22.
int WriteFlash(Usb3Device& device, std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  const Fx3Generation generation = GenerationOf(device.fw_version);
  const std::uint32_t chunk_limit =
      generation == Fx3Generation::kLate ? MaxTransferChunk(device) : kEarlyChunk;
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t chunk = std::min(chunk_limit, length - done);
    const std::uint32_t at = address + done;
    int result = 0;
    if (generation == Fx3Generation::kEarly) {
      // Serial flash drops its write enable after each program operation, so it is sent again for
      // every chunk, in a frame of its own.
      result = FlashCommand(device, {usb3::spi::kWriteEnable});
      result |= Out(device, rq::kSelectFlash);
      // Command and data are skipped once a request has failed, so that no data are shifted out
      // behind a missing command.
      if (result == 0) {
        result |= Out(device, rq::kShiftOut,
                      {usb3::spi::kPageProgram, static_cast<std::uint8_t>(at >> 16),
                       static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at)});
      }
      if (result == 0) {
        result |= Out(device, rq::kShiftOut, data + done, chunk);
      }
      result |= Out(device, rq::kDeselectFlash);  // the frame is closed whatever happened in it
      if (result != 0) {
        return result;
      }
      // Bit 0 of the status is the busy bit. Starting from 1 makes the loop read the status at
      // least once.
      std::uint8_t status = 1;
      for (int polls = 0; polls < kProgramBusyPolls && (status & 1) != 0; ++polls) {
        if (ReadStatusSPI(device, &status) != 0) {
          return 1;
        }
      }
      // Still busy here means the poll limit ran out. Going on would lose the next chunk, since a
      // busy flash ignores program commands.
      if ((status & 1) != 0) {
        Usb3Log(device.ports.debug, "WriteSPI: flash still busy after %d status reads\n", kProgramBusyPolls);
        return 1;
      }
    } else {
      // Here the setup names the command and address, and the host sends neither a write enable
      // nor status polls.
      result = SetupFlash(device, usb3::spi::kPageProgram, at);
      result |= Out(device, rq::kFlashData, data + done, chunk);
      if (generation == Fx3Generation::kMiddle) {
        result |= FlashCommand(device, {usb3::spi::kWriteDisable});
      }
      if (result != 0) {
        return result;
      }
    }
    done += chunk;
  }
  return 0;
}

// Reads chunk by chunk under the caller's lock. Unlike in WriteFlash, only the early generation is
// held to 64 bytes. On failure the buffer keeps the chunks read so far.
int ReadFlash(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) {
  const Fx3Generation generation = GenerationOf(device.fw_version);
  const std::uint32_t chunk_limit =
      generation == Fx3Generation::kEarly ? kEarlyChunk : MaxTransferChunk(device);
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t chunk = std::min(chunk_limit, length - done);
    const std::uint32_t at = address + done;
    int result = 0;
    if (generation == Fx3Generation::kEarly) {
      result = Out(device, rq::kSelectFlash);
      if (result == 0) {
        result |= Out(device, rq::kShiftOut,
                      {usb3::spi::kRead, static_cast<std::uint8_t>(at >> 16),
                       static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at)});
      }
      if (result == 0) {
        result |= In(device, rq::kShiftIn, buffer + done, chunk);
      }
      result |= Out(device, rq::kDeselectFlash);
    } else {
      result = SetupFlash(device, usb3::spi::kRead, at);
      // The data are read only after an accepted setup; otherwise they could come from an address
      // set earlier.
      if (result == 0) {
        result = In(device, rq::kFlashRead, buffer + done, chunk);
      }
    }
    if (result != 0) {
      return result;
    }
    done += chunk;
  }
  return 0;
}

int ReadRegister(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) {
  // An address of 128 or more would set the bit that marks a write, and the scratch buffer below
  // holds 4 bytes.
  if (address >= kRegisterCount || length > 4) {
    return 1;
  }
  const auto register_address = static_cast<std::uint8_t>(address);
  if (GenerationOf(device.fw_version) != Fx3Generation::kEarly) {
    return Setup(device, static_cast<std::uint32_t>(register_address) << 24, usb3::kSetupRead) |
           In(device, rq::kRegisterRead, buffer, length);
  }
  // The early register device answers most significant byte first.
  std::array<std::uint8_t, 4> scratch{};
  int result = Out(device, rq::kSelectRegister);
  result |= Out(device, rq::kShiftOut, {register_address});
  result |= In(device, rq::kShiftIn, scratch.data(), length);
  if (length > 0) {
    buffer[0] = scratch[1];
  }
  if (length > 1) {
    buffer[1] = scratch[0];
  }
  result |= Out(device, rq::kDeselectRegister);
  return result;
}

}  // namespace

// The high byte is the major version and the low byte the minor one: 0x0206 is early, 0x0207 and
// 0x0421 are middle, and 0x0422 is late.
Fx3Generation GenerationOf(std::uint16_t fw_version) {
  const int major = fw_version >> 8;
  const int minor = fw_version & 0xFF;
  if (major < 2 || (major == 2 && minor <= 6)) {
    return Fx3Generation::kEarly;
  }
  if (major == 2 || major == 3 || (major == 4 && minor <= 0x21)) {
    return Fx3Generation::kMiddle;
  }
  return Fx3Generation::kLate;
}

// Takes no lock itself, so callers hold it, as SectorErase and WriteFlash do. All four requests
// are sent even after a failure, so the frame is closed.
int ReadStatusSPI(Usb3Device& device, std::uint8_t* status) {
  int result = Out(device, rq::kSelectFlash);
  result |= Out(device, rq::kShiftOut, {usb3::spi::kReadStatus});
  result |= In(device, rq::kShiftIn, status, 1);
  result |= Out(device, rq::kDeselectFlash);
  return result;
}

// The sector number is sent as the top byte of the 24-bit address, so one sector is 0x10000 bytes
// and address 0x50000 lies in sector 5. Numbers above 255 would lose their high bits.
int SectorErase(Usb3Device& device, std::uint32_t sector) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  int result = FlashCommand(device, {usb3::spi::kWriteEnable});
  result |= FlashCommand(device, {usb3::spi::kSectorErase, static_cast<std::uint8_t>(sector), 0x00, 0x00});
  std::uint8_t status = 1;
  int polls = 0;
  // The limit counts status reads, not time, so the longest wait depends on how fast the requests
  // run.
  for (; polls < kEraseBusyPolls && (status & 1) != 0; ++polls) {
    // A failed status read ends the polling but not the function: the write disable below is still
    // sent.
    if (ReadStatusSPI(device, &status) != 0) {
      result = 1;
      break;
    }
  }
  if ((status & 1) != 0 && polls == kEraseBusyPolls) {
    Usb3Log(device.ports.debug, "SectorErase: flash still busy after %d status reads\n", kEraseBusyPolls);
    result = 1;
  }
  result |= FlashCommand(device, {usb3::spi::kWriteDisable});
  return result;
}

// Checks the arguments by target before taking the lock, then writes to the flash, a register, a
// block of registers or the raw channel. Only the flash target is split into chunks.
int WriteSPI(Usb3Device& device, std::uint32_t address, const std::uint8_t* data, std::uint32_t length,
             int target) {
  if (target == kTargetRegister && (address >= kRegisterCount || (length != 2 && length != 4))) {
    return 1;
  }
  // The length of a register block counts the address byte as well as the 2-byte words, so it must
  // be odd.
  if (target == kTargetRegisterBlock &&
      (address >= kRegisterCount || length % 2 == 0 || length > kRegisterBlockMax)) {
    return 1;
  }
  if (target != kTargetFlash && target != kTargetRegister && target != kTargetRaw &&
      target != kTargetRegisterBlock) {
    return 0;
  }
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  switch (target) {
    case kTargetFlash:
      return WriteFlash(device, address, data, length);
    case kTargetRegister: {
      // The register device takes the value most significant byte first.
      std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(address | 0x80)};
      // Walks the value backwards: address 0x10 with the bytes 0x34 0x12 goes out as 0x90 0x12
      // 0x34.
      for (std::uint32_t i = length; i > 0; --i) {
        bytes.push_back(data[i - 1]);
      }
      return Out(device, rq::kRegisterWrite, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    case kTargetRaw:
      return Out(device, rq::kRawWrite, data, length);
    default: {  // register block: the address byte and (length - 1) / 2 words
      std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(address | 0x80)};
      // A length of 5 means two words: data bytes 0 to 3 go out as 1, 0, 3, 2 after the address
      // byte, so the caller supplies one byte less than the length.
      for (std::uint32_t word = 0; word < (length - 1) / 2; ++word) {
        bytes.push_back(data[2 * word + 1]);
        bytes.push_back(data[2 * word]);
      }
      return Out(device, rq::kRegisterWrite, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
  }
}

int ReadSPI(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, std::uint32_t length,
            int target) {
  if (target != kTargetFlash && target != kTargetRegister && target != kTargetRaw) {
    return 1;  // nothing could be read
  }
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  switch (target) {
    case kTargetFlash:
      return ReadFlash(device, address, buffer, length);
    case kTargetRegister:
      return ReadRegister(device, address, buffer, length);
    default:
      return In(device, rq::kRawRead, buffer, length);
  }
}

// Takes a page number and turns it into a byte address: page 3 becomes 3 * 512 = 1536. The start
// request must come before the setup and the erase.
int c2iPageErase(Usb3Device& device, std::uint32_t page) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok() || McuStart(device) != 0) {
    return 1;
  }
  const int result = Setup(device, page * kC2PageSize, 0);
  return result | Out(device, rq::kMcuErase);
}

// The address is set once, before the first chunk, and the chunks carry none, so they have to go
// out in order and without gaps.
int c2iWrite(Usb3Device& device, std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok() || McuStart(device) != 0 || Setup(device, address, 0) != 0) {
    return 1;
  }
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t chunk = std::min(kMcuChunkEndpoint0, length - done);
    if (Out(device, rq::kMcuWrite, data + done, chunk) != 0) {
      return 1;
    }
    done += chunk;
  }
  return 0;
}

// Reads a fixed block of 64 bytes, so the buffer must hold that many whatever the caller needs.
// With `start` false the start request is left out, for a caller that has already sent it.
int c2iRead(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, bool start) {
  Usb3Log(device.ports.debug, "VEL 5 enter\r\n");
  const ScopedResourceLock lock(device, true);
  if (!lock.ok() || (start && McuStart(device) != 0)) {
    return 1;
  }
  const int result = Setup(device, address, usb3::kSetupRead);
  return result | In(device, rq::kMcuRead, buffer, kMcuReadSize);
}

// Unlike c2iPageErase it passes the sector number itself in the setup, not a byte address. `start`
// lets a run of erases send the start request once.
int PageEraseSTM32F4XX(Usb3Device& device, std::uint32_t sector, bool start) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  if (start && McuStart(device) != 0) {
    Usb3Log(device.ports.debug, "PageEraseSTM32F4XX VR_STM32F4XX_FLASH_PROG_INIT failed\r\n");
    return 1;
  }
  const int result = Setup(device, sector, 0);
  return result | Out(device, rq::kMcuErase);
}

// Sends no start request, unlike c2iWrite. With bulk commands 500 bytes go out as 240, 240 and 20;
// without them the chunks are 64 bytes.
int cpu2Write(Usb3Device& device, std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok() || Setup(device, address, 0) != 0) {
    return 1;
  }
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t chunk = std::min(McuChunk(device), length - done);
    if (Out(device, rq::kMcuWrite, data + done, chunk) != 0) {
      return 1;
    }
    done += chunk;
  }
  return 0;
}

int cpu2Read(Usb3Device& device, std::uint32_t address, std::uint8_t* buffer, bool start) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  // This start request is outgoing and leaves the lock to the caller, unlike the one McuStart
  // sends.
  if (start && VendorRequest(device, rq::kMcuStart, 0, 0, nullptr, 0, true, false) != 0) {
    return 1;
  }
  if (Setup(device, address, usb3::kSetupRead) != 0) {
    return 1;
  }
  // The block is 64 bytes and both chunk limits are at least that, so the loop now runs once; it
  // matters only if one of these sizes changes.
  for (std::uint32_t done = 0; done < kMcuReadSize;) {
    const std::uint32_t chunk = std::min(McuChunk(device), kMcuReadSize - done);
    if (In(device, rq::kMcuRead, buffer + done, chunk) != 0) {
      return 1;
    }
    done += chunk;
  }
  return 0;
}

int cpu2SetToReset(Usb3Device& device) {
  const ScopedResourceLock lock(device, true);
  if (!lock.ok()) {
    return 1;
  }
  return Out(device, rq::kCpu2Reset, {0x00});
}

// Loads a boot image into the controller's RAM and starts it. After a 4-byte header come sections
// of a word count, an address and the data; a count of 0 ends the list and gives the entry address
// and the checksum. Sections are written while the image is parsed, so a bad end or checksum is
// found after RAM has changed, and only the start is held back.
int LoadFW_From_Buffer(Usb3Device& device, const std::uint8_t* image, std::uint32_t size) {
  const std::uint16_t signature = size >= 2 ? static_cast<std::uint16_t>(image[0] | image[1] << 8) : 0;
  if (signature != usb3::kImageSignature) {
    Usb3Log(device.ports.debug, "LoadFW_From_Buffer: invalid signature x%x\n", signature);
    return 1;
  }
  // Only a plain boot image (type 0xB0) is a list of sections to load; a secure one (0xB1) carries a
  // signature the boot loader checks by other means, and any other type is no boot image at all.
  if (size < 4 || image[3] != kPlainBootImage) {
    Usb3Log(device.ports.debug, "LoadFW_From_Buffer: image type x%x is not a plain boot image\n",
            size < 4 ? 0u : static_cast<unsigned>(image[3]));
    return 1;
  }
  std::uint32_t checksum = 0;
  std::uint32_t offset = 4;
  bool ended = false;
  std::uint32_t entry = 0;
  std::uint32_t expected = 0;
  while (offset < size) {
    // A section needs 8 bytes for its count and address. Leaving the loop here keeps `ended`
    // false, so the image is refused below.
    if (size - offset < 8) {
      break;
    }
    const std::uint32_t words = usb3::WordAt(image + offset);
    std::uint32_t address = usb3::WordAt(image + offset + 4);
    if (words == 0) {
      if (size - offset < 12) {
        break;  // the checksum is missing
      }
      entry = address;
      expected = usb3::WordAt(image + offset + 8);
      ended = true;
      break;
    }
    // Dividing the remaining size avoids an overflow: a count of 0x40000001 times 4 would wrap to
    // 4 and pass a check made by multiplying.
    if (words > (size - offset - 8) / 4) {
      break;  // a section longer than the image
    }
    const std::uint8_t* data = image + offset + 8;
    const std::uint32_t bytes = words * 4;
    for (std::uint32_t done = 0; done < bytes;) {
      const std::uint32_t chunk = std::min(kRamChunk, bytes - done);
      // The 32-bit address is split over two 16-bit parameters, low half first: 0x40003000 goes as
      // 0x3000 and 0x4000.
      if (VendorRequest(device, usb3::request::kRamWrite, static_cast<std::uint16_t>(address),
                        static_cast<std::uint16_t>(address >> 16), const_cast<std::uint8_t*>(data + done),
                        static_cast<std::uint16_t>(chunk), true, true) != 0) {
        Usb3Log(device.ports.debug, "LoadFW_From_Buffer: write memory error\n");
        return 1;
      }
      address += chunk;
      done += chunk;
    }
    // The checksum adds up the data words only, modulo 2^32; counts and addresses are not part of
    // it.
    for (std::uint32_t word = 0; word < words; ++word) {
      checksum += usb3::WordAt(data + 4 * word);
    }
    // Steps over the count, the address and the data: a section of 16 words takes 8 + 64 = 72
    // bytes.
    offset += 8 + bytes;
  }
  // An image that ends without its entry section has no place to start: nothing is started.
  if (!ended) {
    Usb3Log(device.ports.debug, "LoadFW_From_Buffer: image ends without its entry section\n");
    return 1;
  }
  // The checksum is checked before the start: a corrupt image must never run in the controller.
  if (checksum != expected) {
    Usb3Log(device.ports.debug, "LoadFW_From_Buffer: invalid checksum x%x expected x%x\n", checksum,
            expected);
    return 1;
  }
  // A RAM write without data to the entry address starts the loaded program. Its result is not
  // looked at, so a return of 0 means that the image was loaded and the start was requested.
  VendorRequest(device, usb3::request::kRamWrite, static_cast<std::uint16_t>(entry),
                static_cast<std::uint16_t>(entry >> 16), nullptr, 0, true, true);
  return 0;
}

// The version is stored even when the request fails, so the caller must check the result before
// using it.
int GetCpuVersion(Usb3Device& device, std::uint16_t* version) {
  std::array<std::uint8_t, 2> bytes{};
  const int result = VendorRequest(device, rq::kVersion, 0, 0, bytes.data(), 2, false, true);
  *version = usb3::Get16(bytes, 0);
  return result;
}

// The control transfer reads one byte, while the bulk form carries no data. Both results are
// dropped, so a caller cannot tell from here whether the reset was accepted.
void SendReset(Usb3Device& device) {
  if (device.bulk_commands) {
    u3VrReqBulk(device, rq::kReset, 0, 0, nullptr, 0, false, true);
  } else {
    std::uint8_t byte = 0;
    u3VrReq(device, rq::kReset, 0, 0, &byte, 1, false, true);
  }
}

}  // namespace ostrel
