/*
 * Decides where each firmware kind goes and edits the header of the information partition.
 * BuildFlashLayout picks a table of 24 words by camera type; PlaceOfKind then finds the kind's
 * rule and takes the address and size from the rule, the layout or the caller's start address. The
 * layout must therefore match the camera: a wrong type moves kinds 11 and 20 and changes the size
 * limit of kind 10. EditInformationPartition changes only the bytes in memory, and writing them to
 * the camera is left to the caller.
 */
#include "firmware/usb3/flash_layout.h"

#include <iterator>

#include "platform/usb3_protocol.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

using Words = std::array<std::uint32_t, FlashLayout::kWords>;

// Word 3 is the flash size; words 11 to 17 the sizes and places of the FPGA and manifest regions.
constexpr Words kLayouts[] = {
    {1, 96, 0, 0x400000, 0, 0x40000, 0x40000, 0x10000, kPartitionAddress, kPartitionSize, 0x60000,  //
     0xA0000, 0x100000, 0x100000, 0x200000, 0x40000, 0x240000, 0xA0000},
    {1, 96, 0, 0x800000, 0, 0x40000, 0x40000, 0x10000, kPartitionAddress, kPartitionSize, 0x60000,  //
     0x300000, 0x360000, 0x200000, 0x560000, 0x80000, 0x60000, 0x300000},
    {1, 96, 0, 0x400000, 0, 0x40000, 0x40000, 0x10000, kPartitionAddress, kPartitionSize, 0x60000,  //
     0xA0000, 0x100000, 0x100000, 0x200000, 0x40000, 0x240000, 0xA0000},
    {1, 96, 0, 0x400000, 0, 0x40000, 0x40000, 0x10000, kPartitionAddress, kPartitionSize, 0x60000,  //
     0xA0000, 0x100000, 0x200000, 0x300000, 0x40000, 0, 0},
};

constexpr std::uint32_t kCpu2Address = 0x8000000;
constexpr std::uint32_t kC2Region = 0x2000;

// Where a place's address and size come from: fixed, or a region of the camera type's layout.
enum class From { kFixed, kRegionA, kRegionC, kRegionD, kEepromStart };

// For the region rules `largest` is unused, and `address` counts only with kFixed and kRegionA;
// the zeros in those table rows are placeholders.
struct KindRule {
  std::int32_t kind;
  FlashMemory memory;
  From from;
  std::uint32_t address;
  std::uint32_t largest;
};

// For camera type 1, kind 20 resolves through words 14 and 15 to address 0x560000 and size
// 0x80000, while kind 10 keeps its fixed address 0x60000 and takes only its size, 0x300000, from
// word 11.
constexpr KindRule kKindRules[] = {
    {1, FlashMemory::kSpiFlash, From::kFixed, 0, 0x40000},
    {2, FlashMemory::kStm32, From::kFixed, kCpu2Address, 0x80000},
    {3, FlashMemory::kC8051Flash, From::kFixed, 0, 0x10000},
    {4, FlashMemory::kC8051Eeprom, From::kEepromStart, 0, 0x10000},
    {5, FlashMemory::kStm32, From::kFixed, kCpu2Address, 0x80000},
    {6, FlashMemory::kC2, From::kFixed, 0, kC2Region},
    {10, FlashMemory::kSpiFlash, From::kRegionA, 0x60000, 0},
    {11, FlashMemory::kSpiFlash, From::kRegionD, 0, 0},
    {20, FlashMemory::kSpiFlash, From::kRegionC, 0, 0},
    {30, FlashMemory::kSpiFlash, From::kFixed, kLayoutAddress, 0x10000},
    {50, FlashMemory::kSpiFlash, From::kFixed, kPartitionAddress, kPartitionSize},
    {51, FlashMemory::kSpiFlash, From::kFixed, kPartitionAddress, kPartitionSize},
    {52, FlashMemory::kSpiFlash, From::kFixed, kPartitionAddress, kPartitionSize},
    {53, FlashMemory::kSpiFlash, From::kFixed, kPartitionAddress, kPartitionSize},
};

}  // namespace

std::vector<std::uint8_t> FlashLayout::Bytes() const {
  std::vector<std::uint8_t> bytes(kWords * 4);
  for (std::size_t i = 0; i < kWords; ++i) {
    usb3::PutWordAt(bytes.data() + 4 * i, words[i]);
  }
  return bytes;
}

// The camera type is the index into kLayouts, so the order of the tables matters. The negative
// check comes first because the type is signed.
FlashLayout BuildFlashLayout(std::int32_t camera_type) {
  if (camera_type < 0 || camera_type >= static_cast<std::int32_t>(std::size(kLayouts))) {
    throw Error("Unsupported camera type");
  }
  return FlashLayout{kLayouts[camera_type]};
}

KindPlace PlaceOfKind(std::int32_t kind, const FlashLayout& layout, std::uint32_t fw_start) {
  for (const KindRule& rule : kKindRules) {
    if (rule.kind != kind) {
      continue;
    }
    switch (rule.from) {
      case From::kRegionA:
        return {rule.memory, rule.address, layout.region_a_size()};
      case From::kRegionC:
        return {rule.memory, layout.region_c_address(), layout.region_c_size()};
      case From::kRegionD:
        return {rule.memory, layout.region_d_address(), layout.region_d_size()};
      case From::kEepromStart:
        return {rule.memory, fw_start, rule.largest};
      // Leaves the switch only, so that the return below it hands out the rule's own address and
      // size.
      case From::kFixed:
        break;
    }
    return {rule.memory, rule.address, rule.largest};
  }
  throw Error("Unsupported firmware type");
}

void EditInformationPartition(std::vector<std::uint8_t>& partition, std::int32_t kind, bool set) {
  // The header is 304 bytes long, which covers the flag word at 288 to 291 and the other words
  // written here.
  if (partition.size() < kPartitionHeader) {
    throw Error("Format of current partition is not supported");
  }
  std::uint8_t* header = partition.data();
  const std::uint32_t format = usb3::WordAt(header);
  Log("InfoPartition format version %d\n", static_cast<int>(format));
  if (format == 1) {
    Log("InfoPartition format auto upgrade to version 2\n");
    // Format 1 is given an empty flag word before the flags are read below, so old bytes at that
    // place are not taken for flags. Format 3 keeps its number and flags.
    usb3::PutWordAt(header + kFlagWordOffset, 0);
    usb3::PutWordAt(header, 2);
  } else if (format != 2 && format != 3) {
    throw Error("Format of current partition is not supported");
  }
  if (kind >= 50 && kind <= 52) {
    // Kind 51 gives bit 1, the value 2: flags of 5 become 7 when it is set, and flags of 7 become
    // 5 when it is cleared. The other bits are kept.
    const std::uint32_t bit = 1u << (kind - 50);
    std::uint32_t flags = usb3::WordAt(header + kFlagWordOffset) & ~bit;
    if (set) {
      flags |= bit;
    }
    usb3::PutWordAt(header + kFlagWordOffset, flags);
  }
  // The header size is written for every kind, which is the one edit kind 53 makes to a partition
  // that is already of format 2 or 3.
  usb3::PutWordAt(header + 4, kPartitionHeader);
}

}  // namespace ostrel
