/*
 * Checks the two calculations made before a camera's flash is written: the edit of the information
 * partition and the lookup of where each kind of image goes. The edit works on a copy in memory,
 * in which the format word, the header and the flag word may change. The lookup starts from a
 * layout built for a camera type and adds the kind and the step's own address. Both throw on
 * numbers they do not know.
 */
#include "firmware/usb3/flash_layout.h"

#include <gtest/gtest.h>

#include "platform/usb3_protocol.h"
#include "util/error.h"

namespace ostrel {
namespace {

struct PartitionCase {
  const char* name;
  std::uint32_t format;
  std::uint32_t flags;
  std::int32_t kind;
  bool set;
  std::uint32_t format_after;
  std::uint32_t flags_after;
};

class InformationPartitionTest : public testing::TestWithParam<PartitionCase> {};

TEST_P(InformationPartitionTest, EditsOnlyTheKindsBitAndTheHeader) {
  const PartitionCase& c = GetParam();
  // The 0xA5 filling makes a stray write visible. The expected copy is taken before the edit and
  // gets just the three words that may differ.
  std::vector<std::uint8_t> partition(kPartitionSize, 0xA5);
  usb3::PutWordAt(partition.data(), c.format);
  usb3::PutWordAt(partition.data() + kFlagWordOffset, c.flags);
  std::vector<std::uint8_t> expected = partition;
  testing::internal::CaptureStdout();
  EditInformationPartition(partition, c.kind, c.set);
  testing::internal::GetCapturedStdout();
  usb3::PutWordAt(expected.data(), c.format_after);
  usb3::PutWordAt(expected.data() + 4, kPartitionHeader);
  usb3::PutWordAt(expected.data() + kFlagWordOffset, c.flags_after);
  EXPECT_EQ(partition, expected) << "every other byte stays as the camera holds it";
}

// Kinds 50, 51 and 52 stand for bits 0, 1 and 2: setting bit 0 turns 0x10 into 0x11, clearing bit
// 1 turns 0xFF into 0xFD. Kind 53 leaves the flags alone. Format 1 becomes 2 and its old flag word
// is dropped, so 0xFFFFFFF0 ends as 2, while format 3 stays 3.
INSTANTIATE_TEST_SUITE_P(Cases, InformationPartitionTest,
                         testing::Values(PartitionCase{"SetsBit0", 2, 0x10, 50, true, 2, 0x11},
                                         PartitionCase{"ClearsBit1", 3, 0xFF, 51, false, 3, 0xFD},
                                         PartitionCase{"Bit2", 2, 0, 52, true, 2, 4},
                                         PartitionCase{"HeaderOnly", 2, 0x7, 53, true, 2, 0x7},
                                         PartitionCase{"Format1IsUpgradedWithNoFlags", 1, 0xFFFFFFF0u, 51,
                                                       true, 2, 2}),
                         [](const testing::TestParamInfo<PartitionCase>& param) { return param.param.name; });

TEST(InformationPartitionTest, RefusesAnUnknownFormatUntouched) {
  std::vector<std::uint8_t> partition(kPartitionSize, 0);
  usb3::PutWordAt(partition.data(), 4);
  const std::vector<std::uint8_t> before = partition;
  // Capturing keeps the printed lines out of the test output; both throws are caught inside, so
  // the capture is ended in any case.
  testing::internal::CaptureStdout();
  EXPECT_THROW(EditInformationPartition(partition, 50, true), Error);
  std::vector<std::uint8_t> cut(16, 0);
  EXPECT_THROW(EditInformationPartition(cut, 50, true), Error) << "shorter than its header";
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(partition, before);
}

TEST(FlashLayoutTest, PlacesFollowTheCameraTypesLayout) {
  const FlashLayout large = BuildFlashLayout(1);
  const FlashLayout small = BuildFlashLayout(3);
  EXPECT_EQ(large.words[3], 0x800000u);
  EXPECT_EQ(small.words[3], 0x400000u);
  EXPECT_EQ(BuildFlashLayout(0).words, BuildFlashLayout(2).words);
  EXPECT_THROW(BuildFlashLayout(4), Error);

  const KindPlace fpga = PlaceOfKind(10, large, 0);
  EXPECT_EQ(fpga.address, 0x60000u);
  // The image may therefore reach from 0x60000 up to, but not including, 0x360000.
  EXPECT_EQ(fpga.largest, 0x300000u);
  const KindPlace manifest = PlaceOfKind(20, small, 0);
  EXPECT_EQ(manifest.address, 0x300000u);
  EXPECT_EQ(manifest.largest, 0x40000u);
  EXPECT_EQ(PlaceOfKind(11, large, 0).address, 0x60000u);
  EXPECT_EQ(PlaceOfKind(4, small, 16).address, 16u) << "the EEPROM image starts where the step says";
  EXPECT_EQ(PlaceOfKind(2, small, 0).memory, FlashMemory::kStm32);
  EXPECT_EQ(PlaceOfKind(6, small, 0).memory, FlashMemory::kC2);
  EXPECT_EQ(PlaceOfKind(53, small, 0).address, kPartitionAddress);
  EXPECT_THROW(PlaceOfKind(7, small, 0), Error);
}

}  // namespace
}  // namespace ostrel
