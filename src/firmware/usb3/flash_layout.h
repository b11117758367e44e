#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ostrel {

// The SPI flash layout of a camera type (96 bytes, 24 words), written to the camera as its
// device-information area.
struct FlashLayout {
  static constexpr std::size_t kWords = 24;
  std::array<std::uint32_t, kWords> words{};

  std::uint32_t region_a_size() const { return words[11]; }
  std::uint32_t region_c_address() const { return words[14]; }
  std::uint32_t region_c_size() const { return words[15]; }
  std::uint32_t region_d_address() const { return words[16]; }
  std::uint32_t region_d_size() const { return words[17]; }
  std::vector<std::uint8_t> Bytes() const;
};
// Throws "Unsupported camera type" for a type other than 0 to 3.
FlashLayout BuildFlashLayout(std::int32_t camera_type);

// The memory a firmware kind is programmed into.
enum class FlashMemory { kSpiFlash, kStm32, kC8051Flash, kC8051Eeprom, kC2 };

// Where a firmware kind lives: its memory, its address there and its largest image.
struct KindPlace {
  FlashMemory memory;
  std::uint32_t address;
  std::uint32_t largest;
};
// `fw_start` is where an EEPROM image goes. Throws "Unsupported firmware type" for an unknown kind.
KindPlace PlaceOfKind(std::int32_t kind, const FlashLayout& layout, std::uint32_t fw_start);

// The device-information area and the information partition in the SPI flash.
inline constexpr std::uint32_t kLayoutAddress = 0x40000;
inline constexpr std::uint32_t kPartitionAddress = 0x50000;
inline constexpr std::uint32_t kPartitionSize = 0x10000;
inline constexpr std::uint32_t kPartitionHeader = 304;
inline constexpr std::uint32_t kFlagWordOffset = 288;
inline constexpr std::uint32_t kSerialOffset = 292;

// Kinds 50 to 52 set or clear one flag bit (bit kind - 50) of the information partition, 53 only rewrites
// its header; a partition of format 1 is first upgraded to format 2 with no flags. `set` says whether the
// bit is set. Throws "Format of current partition is not supported" for another format; logs the format.
void EditInformationPartition(std::vector<std::uint8_t>& partition, std::int32_t kind, bool set);

}  // namespace ostrel
