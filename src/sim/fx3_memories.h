#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "sim/scenario.h"
#include "sim/sparse_memory.h"

namespace ostrel::sim {

struct Fx3Request;

// The memories behind a virtual camera's FX3 controller, answering the controller firmware's vendor
// requests: a SPI NOR flash (erased to 0xFF per 64 KB sector; page program only clears bits and wraps
// within its 256-byte page; write-enable latch; busy for a few status reads after an erase or a program),
// the register device (16-bit registers, the identifier registers), a scratch buffer for raw access, the
// second microcontroller's flash (STM32F4 sectors or C8051 pages reached over C2) and the controller's RAM.
class Fx3Memories {
 public:
  using Mcu = SimFx3::Mcu;

  // The controller's memory map as its data sheet gives it: the instruction and data tightly coupled
  // memories (where firmware images put their vectors and stacks) and the system RAM.
  static constexpr std::uint32_t kItcmBase = 0x00000000;
  static constexpr std::uint32_t kItcmSize = 16 * 1024;
  static constexpr std::uint32_t kDtcmBase = 0x10000000;
  static constexpr std::uint32_t kDtcmSize = 8 * 1024;
  static constexpr std::uint32_t kRamBase = 0x40000000;
  static constexpr std::uint32_t kRamSize = 512 * 1024;
  static constexpr int kBusyReadsAfterErase = 3;
  static constexpr int kBusyReadsAfterProgram = 1;

  explicit Fx3Memories(const SimFx3& config);

  // Answers a request of the flash, register, raw or microcontroller sets; false when it is none of them
  // or cannot be carried out (the firmware stalls or acknowledges "failed").
  bool Answer(const Fx3Request& request, std::vector<std::uint8_t>* answer);
  // Writes the controller's memory (I-TCM, D-TCM or system RAM) at an absolute address; false where the
  // bytes do not lie within one of them.
  bool WriteRam(std::uint32_t address, std::span<const std::uint8_t> bytes);
  bool ReadRam(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>* bytes) const;

  SparseMemory flash;
  std::array<std::uint16_t, 128> registers{};
  std::uint64_t identifier = 0x0123456789AB;  // 48 bits, shown through registers 0x1F, 0x1E, 0x1D
  std::uint16_t identifier_command = 0;
  std::vector<std::uint8_t> raw;
  Mcu mcu;
  SparseMemory mcu_flash;
  SparseMemory ram;
  SparseMemory itcm;
  SparseMemory dtcm;
  int cpu2_resets = 0;
  // The STM32 firmware's answers.
  std::uint16_t mcu_version;
  std::uint16_t supply_reading;
  std::uint16_t current_reading;
  std::array<std::uint16_t, 6> mcu_id = {0x3052, 0x4B31, 0x2020, 0x0042, 0x1122, 0x3344};
  // The C8051 boot loader: its EEPROM and the answer bytes it has for the pipe.
  bool c51_new_loader;
  SparseMemory eeprom;
  std::deque<std::uint8_t> pipe_answers;
  bool flash_write_enabled = false;
  int busy_reads = 0;  // status reads that still show "write in progress"

  // The STM32F4's sector of an address, and each sector's start and size (16, 16, 16, 16, 64, then 128 KB).
  static std::uint32_t Stm32SectorStart(std::uint32_t sector);
  static std::uint32_t Stm32SectorSize(std::uint32_t sector);

 private:
  enum class Chip { kNone, kFlash, kRegister };

  // The memory of the map that holds [address, address + length), and the address's offset in it; null
  // when none does.
  template <typename Self>
  static auto MemoryAt(Self& self, std::uint32_t address, std::size_t length, std::uint32_t* offset)
      -> decltype(&self.ram);

  // The SPI bus of the early firmware: a frame from select to deselect.
  bool ShiftOut(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> ShiftIn(std::uint16_t length);
  void EndFrame();
  void Program(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void Erase(std::uint32_t address);
  void WriteRegisters(std::span<const std::uint8_t> bytes);
  bool McuErase();
  bool McuWrite(std::span<const std::uint8_t> bytes);
  bool McuCommand(std::span<const std::uint8_t> command, std::vector<std::uint8_t>* answer);
  bool Pipe(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>* answer);
  void BootLoaderMessage(std::span<const std::uint8_t> message);

  Chip selected_ = Chip::kNone;
  std::vector<std::uint8_t> frame_;
  std::uint32_t frame_read_ = 0;
  std::uint32_t setup_first_ = 0;
  std::uint32_t setup_second_ = 0;
  std::uint32_t mcu_address_ = 0;
  std::vector<std::uint8_t> pipe_written_;  // what the boot loader wrote since the last closing message
};

}  // namespace ostrel::sim
