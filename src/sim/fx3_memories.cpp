#include "sim/fx3_memories.h"

#include <algorithm>

#include "platform/settings.h"
#include "platform/usb3_protocol.h"
#include "sim/virtual_fx3.h"

namespace ostrel::sim {
namespace {

namespace rq = usb3::request;

constexpr std::uint32_t kStm32FlashSize = 1024 * 1024;
constexpr std::uint32_t kC8051FlashSize = 64 * 1024;
// Erase granularity of the C8051 flash. McuErase uses it as a mask, so it must stay a power of
// two, and the flash size must stay a multiple of it.
constexpr std::uint32_t kC2PageSize = 512;
// The two status bits that ShiftIn combines: 0x03 would mean busy with the write latch set.
constexpr std::uint8_t kStatusBusy = 0x01;
constexpr std::uint8_t kStatusWriteEnabled = 0x02;
// Written to register 0x1F, this value is one of the three conditions that make WriteRegisters
// show the identifier.
constexpr std::uint8_t kIdentifierStart = 1;
constexpr std::uint32_t kEepromSize = 64 * 1024;
constexpr std::uint32_t kStm32FlashBase = 0x8000000;

// Unpacks a flash address from the setup word: 0x56341203 holds command 0x03 and gives 0x12 << 16
// | 0x34 << 8 | 0x56, which is 0x123456.
std::uint32_t FlashAddress(std::uint32_t setup_first) {
  // The setup's first word holds the command byte, then the address most significant byte first.
  return ((setup_first >> 8) & 0xFF) << 16 | ((setup_first >> 16) & 0xFF) << 8 | ((setup_first >> 24) & 0xFF);
}

}  // namespace

Fx3Memories::Fx3Memories(const SimFx3& config)
    : flash(config.flash_size, 0xFF),
      mcu(config.mcu),
      mcu_flash(mcu == Mcu::kStm32   ? kStm32FlashSize
                : mcu == Mcu::kC8051 ? kC8051FlashSize
                                     : 0,
                0xFF),
      ram(kRamSize, 0),
      itcm(kItcmSize, 0),
      dtcm(kDtcmSize, 0),
      mcu_version(config.mcu_version),
      supply_reading(config.supply_reading),
      current_reading(config.current_reading),
      c51_new_loader(config.c51_new_loader),
      eeprom(mcu == Mcu::kC8051 ? kEepromSize : 0, 0xFF) {
  for (const auto& [address, value] : config.registers) {
    registers[address] = value;
  }
}

// Builds the STM32 firmware's answer to one command. False means the frame itself is wrong or
// there is no STM32; an unknown command in a good frame still returns true and carries its failure
// in the status word.
bool Fx3Memories::McuCommand(std::span<const std::uint8_t> command, std::vector<std::uint8_t>* answer) {
  if (mcu != Mcu::kStm32 || command.size() != usb3::mcu::kCommandSize ||
      usb3::Get16(command, 0) != usb3::mcu::kPrefix) {
    return false;
  }
  std::vector<std::uint16_t> words;
  std::uint16_t status = usb3::mcu::kAckOk;
  switch (usb3::Get16(command, 6)) {
    case usb3::mcu::kVersion:
      words = {mcu_version};
      break;
    case usb3::mcu::kSupplyVoltage:
      words = {supply_reading};
      break;
    case usb3::mcu::kSupplyCurrent:
      words = {current_reading};
      break;
    case usb3::mcu::kIdentifier:
      words.assign(mcu_id.begin(), mcu_id.end());
      break;
    default:
      status = 1;  // a command the firmware does not know
      break;
  }
  // The answer is the header plus two bytes for each word, so the six identifier words add 12
  // bytes and an unknown command leaves the bare header.
  answer->assign(usb3::mcu::kAnswerHeaderSize + 2 * words.size(), 0);
  usb3::Put16(*answer, 0, usb3::mcu::kPrefix);
  // The length field counts the whole answer, header included, so it has to be taken after the
  // size is set.
  usb3::Put16(*answer, 2, static_cast<std::uint16_t>(answer->size()));
  usb3::Put16(*answer, 4, status);
  // Copies the word at offset 8 of the command into the answer, which ties the answer to its
  // command.
  usb3::Put16(*answer, 6, usb3::Get16(command, 8));
  for (std::size_t i = 0; i < words.size(); ++i) {
    usb3::Put16(*answer, usb3::mcu::kAnswerHeaderSize + 2 * i, words[i]);
  }
  return true;
}

void Fx3Memories::BootLoaderMessage(std::span<const std::uint8_t> message) {
  namespace pp = usb3::pipe;
  if (message.size() < pp::kMessageHeaderSize) {
    return;
  }
  const std::uint8_t command = message[0];
  const std::uint32_t enable = static_cast<std::uint32_t>(message[1] << 16 | message[2] << 8 | message[3]);
  const std::uint16_t length = usb3::Get16(message, 4);
  const std::uint16_t address = usb3::Get16(message, 6);
  const std::span<const std::uint8_t> data = message.subspan(pp::kMessageHeaderSize);
  const auto answer = [this](std::initializer_list<std::uint8_t> bytes) {
    pipe_answers.insert(pipe_answers.end(), bytes.begin(), bytes.end());
  };
  switch (command) {
    case pp::kCheck:
      if (c51_new_loader) {
        answer({0x00, 0x02});  // an old boot loader does not know the check
      }
      break;
    case pp::kErase: {
      const bool allowed = enable == (Hex32Setting(settings::kC51EraseEnable) & 0xFFFFFF) && data.size() >= 3;
      if (allowed) {
        const std::uint32_t size = std::min<std::uint32_t>(static_cast<std::uint32_t>(data[1] << 8 | data[2]),
                                                           static_cast<std::uint32_t>(mcu_flash.size()));
        mcu_flash.Fill(0, size, 0xFF);
      }
      answer({static_cast<std::uint8_t>(allowed ? 0x00 : 0xFF)});
      break;
    }
    case pp::kFlashWrite:
      if (length == 0 && address == 0) {
        // The closing message: the newer boot loader sends back what it wrote.
        if (c51_new_loader) {
          pipe_answers.insert(pipe_answers.end(), pipe_written_.begin(), pipe_written_.end());
        }
        pipe_written_.clear();
        break;
      }
      if (enable == (Hex32Setting(settings::kC51WriteEnable) & 0xFFFFFF) && data.size() == length &&
          static_cast<std::size_t>(address) + length <= mcu_flash.size()) {
        for (std::uint32_t i = 0; i < length; ++i) {
          mcu_flash.And(address + i, data[i]);
        }
        pipe_written_.insert(pipe_written_.end(), data.begin(), data.end());
        answer({0x00});
      } else {
        answer({0xFF});
      }
      break;
    case pp::kFlashRead:
    case pp::kEepromRead: {
      const SparseMemory& memory = command == pp::kFlashRead ? mcu_flash : eeprom;
      for (std::uint32_t i = 0; i < length; ++i) {
        pipe_answers.push_back(address + i < memory.size() ? memory[address + i] : 0xFF);
      }
      break;
    }
    case pp::kEepromWrite:
      for (std::uint32_t i = 0; i < data.size() && address + i < eeprom.size(); ++i) {
        eeprom.Set(address + i, data[i]);
      }
      answer({0x00});
      break;
    default:
      break;
  }
}

// Moves bytes between the host and the boot loader. A send returns true once the frame is well
// formed, even if the boot loader refuses the message; that refusal shows up as 0xFF in a later
// fetch.
bool Fx3Memories::Pipe(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>* answer) {
  namespace pp = usb3::pipe;
  if (mcu != Mcu::kC8051 || frame.size() < pp::kFrameHeaderSize || usb3::Get16(frame, 2) != pp::kChannel) {
    return false;
  }
  const std::uint16_t operation = usb3::Get16(frame, 0);
  const std::uint16_t length = usb3::Get16(frame, 4);
  if (operation == pp::kSend) {
    if (frame.size() != pp::kFrameHeaderSize + length) {
      return false;
    }
    BootLoaderMessage(frame.subspan(pp::kFrameHeaderSize));
    return true;
  }
  if (operation != pp::kFetch || pipe_answers.empty()) {
    return false;  // nothing to fetch: the boot loader has not answered
  }
  // The smallest of the requested length, the transfer limit and the queue size, so an answer can
  // be shorter than asked. What is left stays queued for the next fetch.
  const std::size_t n = std::min<std::size_t>({length, pp::kMaxFetch, pipe_answers.size()});
  answer->assign(pipe_answers.begin(), pipe_answers.begin() + static_cast<std::ptrdiff_t>(n));
  pipe_answers.erase(pipe_answers.begin(), pipe_answers.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

// Sectors 5 and up are 128 KB each from 0x20000: sector 6 starts at 0x20000 + 1 * 0x20000 =
// 0x40000. Sector 11 starts at 0xE0000 and ends exactly at the 1 MB flash size.
std::uint32_t Fx3Memories::Stm32SectorStart(std::uint32_t sector) {
  if (sector < 4) {
    return sector * 0x4000;
  }
  if (sector == 4) {
    return 0x10000;
  }
  return 0x20000 + (sector - 5) * 0x20000;
}

// Must agree with Stm32SectorStart, as McuErase uses both: start plus size gives the next start,
// for example 0xC000 + 0x4000 = 0x10000 for sector 3.
std::uint32_t Fx3Memories::Stm32SectorSize(std::uint32_t sector) {
  return sector < 4 ? 0x4000 : sector == 4 ? 0x10000 : 0x20000;
}

template <typename Self>
auto Fx3Memories::MemoryAt(Self& self, std::uint32_t address, std::size_t length, std::uint32_t* offset)
    -> decltype(&self.ram) {
  const std::pair<std::uint32_t, decltype(&self.ram)> map[] = {
      {kItcmBase, &self.itcm}, {kDtcmBase, &self.dtcm}, {kRamBase, &self.ram}};
  for (const auto& [base, memory] : map) {
    if (address >= base && address - base <= memory->size() && length <= memory->size() - (address - base)) {
      *offset = address - base;
      return memory;
    }
  }
  return nullptr;
}

bool Fx3Memories::WriteRam(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::uint32_t offset = 0;
  SparseMemory* memory = MemoryAt(*this, address, bytes.size(), &offset);
  if (memory == nullptr) {
    return false;
  }
  memory->Write(offset, bytes);
  return true;
}

bool Fx3Memories::ReadRam(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>* bytes) const {
  std::uint32_t offset = 0;
  const SparseMemory* memory = MemoryAt(*this, address, length, &offset);
  if (memory == nullptr) {
    return false;
  }
  *bytes = memory->Read(offset, length);
  return true;
}

void Fx3Memories::Erase(std::uint32_t address) {
  const std::uint32_t start = address & ~(usb3::spi::kSectorSize - 1);
  if (start < flash.size()) {
    flash.Fill(start, usb3::spi::kSectorSize, 0xFF);
  }
  busy_reads = kBusyReadsAfterErase;
  flash_write_enabled = false;
}

void Fx3Memories::Program(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // A NOR page program only clears bits, and past the end of its page it wraps to the page's start.
  const std::uint32_t page = address & ~(usb3::spi::kPageSize - 1);
  std::uint32_t offset = address - page;
  for (const std::uint8_t byte : bytes) {
    const std::uint32_t at = page + offset;
    if (at < flash.size()) {
      flash.And(at, byte);
    }
    offset = (offset + 1) % usb3::spi::kPageSize;
  }
  busy_reads = kBusyReadsAfterProgram;
  flash_write_enabled = false;
}

// Only collects the bytes. They take effect when ShiftIn reads an answer or EndFrame carries out
// the command.
bool Fx3Memories::ShiftOut(std::span<const std::uint8_t> bytes) {
  if (selected_ == Chip::kNone) {
    return false;
  }
  frame_.insert(frame_.end(), bytes.begin(), bytes.end());
  return true;
}

std::vector<std::uint8_t> Fx3Memories::ShiftIn(std::uint16_t length) {
  // 0xFF is what the caller gets wherever no chip drives the data: nothing selected, no command
  // sent, or a flash that is busy.
  std::vector<std::uint8_t> bytes(length, 0xFF);
  if (selected_ == Chip::kRegister && !frame_.empty()) {
    // The early register device answers the 16-bit value most significant byte first.
    const std::uint16_t value = registers[frame_[0] & 0x7F];
    if (length > 0) {
      bytes[0] = static_cast<std::uint8_t>(value >> 8);
    }
    if (length > 1) {
      bytes[1] = static_cast<std::uint8_t>(value);
    }
    return bytes;
  }
  if (selected_ != Chip::kFlash || frame_.empty()) {
    return bytes;
  }
  if (frame_[0] == usb3::spi::kReadStatus) {
    // Each status byte uses up one busy count, even within one transfer: after an erase, four
    // bytes read 0x01, 0x01, 0x01, 0x00.
    for (std::uint8_t& byte : bytes) {
      byte = static_cast<std::uint8_t>((busy_reads > 0 ? kStatusBusy : 0) |
                                       (flash_write_enabled ? kStatusWriteEnabled : 0));
      if (busy_reads > 0) {
        --busy_reads;
      }
    }
  } else if (frame_[0] == usb3::spi::kRead && frame_.size() >= 4 && busy_reads == 0) {
    const std::uint32_t address = static_cast<std::uint32_t>(frame_[1] << 16 | frame_[2] << 8 | frame_[3]);
    for (std::uint8_t& byte : bytes) {
      // frame_read_ lives as long as the frame, so a second ShiftIn in the same frame continues
      // where the first stopped.
      const std::uint32_t at = address + frame_read_++;
      byte = at < flash.size() ? flash[at] : 0xFF;
    }
  }
  return bytes;
}

// Closes the frame and runs its flash command. Erase and program act here and not while shifting,
// because the frame must be complete first.
void Fx3Memories::EndFrame() {
  if (selected_ == Chip::kFlash && !frame_.empty() && busy_reads == 0) {
    // A busy flash ignores every command but the status read.
    const std::uint8_t command = frame_[0];
    if (command == usb3::spi::kWriteEnable) {
      flash_write_enabled = true;
    } else if (command == usb3::spi::kWriteDisable) {
      flash_write_enabled = false;
    } else if (command == usb3::spi::kSectorErase && frame_.size() >= 4 && flash_write_enabled) {
      Erase(static_cast<std::uint32_t>(frame_[1] << 16 | frame_[2] << 8 | frame_[3]));
    } else if (command == usb3::spi::kPageProgram && frame_.size() > 4 && flash_write_enabled) {
      // Program reads straight from frame_, so the frame may be cleared only after it returns.
      Program(static_cast<std::uint32_t>(frame_[1] << 16 | frame_[2] << 8 | frame_[3]),
              std::span<const std::uint8_t>(frame_).subspan(4));
    }
  }
  selected_ = Chip::kNone;
  frame_.clear();
  frame_read_ = 0;
}

void Fx3Memories::WriteRegisters(std::span<const std::uint8_t> bytes) {
  // The address byte, then 16-bit values most significant byte first for consecutive registers.
  std::uint32_t address = bytes[0] & 0x7F;
  // A single byte left at the end is ignored, and the write stops at the last register. Bytes 1D
  // 00 05 00 06 set register 0x1D to 5 and 0x1E to 6.
  for (std::size_t at = 1; at + 1 < bytes.size() && address < registers.size(); at += 2, ++address) {
    registers[address] = static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
  }
  // Checked after the registers are stored, so the three values may come in one write or several.
  // The identifier 0x0123456789AB then appears as 0x0123 in 0x1F, 0x4567 in 0x1E and 0x89AB in
  // 0x1D.
  if (registers[0x1F] == kIdentifierStart && registers[0x1E] == identifier_command && registers[0x1D] == 0) {
    registers[0x1F] = static_cast<std::uint16_t>(identifier >> 32);
    registers[0x1E] = static_cast<std::uint16_t>(identifier >> 16);
    registers[0x1D] = static_cast<std::uint16_t>(identifier);
  }
}

bool Fx3Memories::McuErase() {
  if (mcu == Mcu::kStm32) {
    const std::uint32_t sector = setup_first_;
    const std::uint32_t start = Stm32SectorStart(sector);
    if (sector > 11 || start >= mcu_flash.size()) {
      return false;
    }
    mcu_flash.Fill(start, Stm32SectorSize(sector), 0xFF);
    return true;
  }
  if (mcu == Mcu::kC8051) {
    const std::uint32_t start = setup_first_ & ~(kC2PageSize - 1);
    if (start >= mcu_flash.size()) {
      return false;
    }
    mcu_flash.Fill(start, kC2PageSize, 0xFF);
    return true;
  }
  return false;
}

bool Fx3Memories::McuWrite(std::span<const std::uint8_t> bytes) {
  if (mcu == Mcu::kNone || mcu_address_ + bytes.size() > mcu_flash.size()) {
    return false;
  }
  for (const std::uint8_t byte : bytes) {
    mcu_flash.And(mcu_address_++, byte);  // flash cells only go from 1 to 0 without an erase
  }
  return true;
}

bool Fx3Memories::Answer(const Fx3Request& request, std::vector<std::uint8_t>* answer) {
  const std::span<const std::uint8_t> data(request.data);
  switch (request.request) {
    case rq::kSelectFlash:
      EndFrame();
      selected_ = Chip::kFlash;
      return true;
    case rq::kSelectRegister:
      EndFrame();
      selected_ = Chip::kRegister;
      return true;
    case rq::kDeselectFlash:
    case rq::kDeselectRegister:
      EndFrame();
      return true;
    case rq::kShiftOut:
      return ShiftOut(data);
    case rq::kShiftIn:
      *answer = ShiftIn(request.length);
      return selected_ != Chip::kNone;
    case rq::kSetup:
      if (data.size() != 8) {
        return false;
      }
      setup_first_ = usb3::Get32(data, 0);
      setup_second_ = usb3::Get32(data, 4);
      // The STM32F4's flash sits at 0x8000000 in its address space.
      mcu_address_ = mcu == Mcu::kStm32 && setup_first_ >= kStm32FlashBase ? setup_first_ - kStm32FlashBase
                                                                           : setup_first_;
      return true;
    case rq::kFlashData:
      if (setup_second_ != usb3::kSetupFlash || (setup_first_ & 0xFF) != usb3::spi::kPageProgram) {
        return false;
      }
      // The controller firmware programs page by page and waits for the flash itself.
      for (std::uint32_t at = FlashAddress(setup_first_), done = 0; done < data.size();) {
        const std::uint32_t piece = std::min<std::uint32_t>(usb3::spi::kPageSize - at % usb3::spi::kPageSize,
                                                            static_cast<std::uint32_t>(data.size()) - done);
        Program(at, data.subspan(done, piece));
        at += piece;
        done += piece;
      }
      busy_reads = 0;
      return true;
    case rq::kFlashRead: {
      if (setup_second_ != usb3::kSetupFlash || (setup_first_ & 0xFF) != usb3::spi::kRead) {
        return false;
      }
      const std::uint32_t address = FlashAddress(setup_first_);
      *answer = flash.Read(address, request.length);
      return true;
    }
    case rq::kRegisterWrite:
      if (data.empty()) {
        return false;
      }
      WriteRegisters(data);
      return true;
    case rq::kRegisterRead: {
      if (setup_second_ != usb3::kSetupRead) {
        return false;
      }
      const std::uint32_t address = (setup_first_ >> 24) & 0x7F;
      // Two registers make a 32-bit value: the first is its high half.
      const std::uint32_t value =
          request.length > 2 && address + 1 < registers.size()
              ? static_cast<std::uint32_t>(registers[address]) << 16 | registers[address + 1]
              : registers[address];
      answer->resize(request.length);
      for (std::uint32_t i = 0; i < request.length; ++i) {
        (*answer)[i] = static_cast<std::uint8_t>(value >> (8 * i));
      }
      return true;
    }
    case rq::kRawWrite:
      raw.assign(data.begin(), data.end());
      return true;
    case rq::kRawRead:
      answer->assign(request.length, 0xFF);
      std::copy_n(raw.begin(), std::min<std::size_t>(raw.size(), request.length), answer->begin());
      return true;
    case rq::kMcuStart:
      if (mcu == Mcu::kNone) {
        return false;
      }
      if (request.direction != usb3::Direction::kHostToDevice) {
        answer->assign(request.length, 0x01);
      }
      return true;
    case rq::kMcuErase:
      return McuErase();
    case rq::kMcuWrite:
      return McuWrite(data);
    case rq::kMcuRead:
      if (mcu == Mcu::kNone || setup_second_ != usb3::kSetupRead) {
        return false;
      }
      answer->assign(request.length, 0xFF);
      for (std::uint32_t i = 0; i < request.length && mcu_address_ < mcu_flash.size(); ++i) {
        (*answer)[i] = mcu_flash[mcu_address_++];
      }
      return true;
    case rq::kCpu2Reset:
      ++cpu2_resets;
      return mcu == Mcu::kStm32;
    case rq::kMcuCommand:
      return McuCommand(data, answer);
    case rq::kMcuPipe:
      return Pipe(data, answer);
    default:
      return false;
  }
}

}  // namespace ostrel::sim
