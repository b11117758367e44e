/*
 * Checks the table of firmware kinds: its order and start values, lookup by name, and the force
 * flag and file name kept per kind. A name or kind that is not in the table prints one line with
 * the method and the argument, and a lookup then returns 0, false or an empty string. Standard
 * output is captured to check that line, or its absence.
 */
#include "inventory/firmware_kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// Captures only what the action prints, so a check inside the lambda can cover the return value
// while the caller compares the text.
std::string Captured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

TEST(FirmwareKindListTest, TableInBuildOrder) {
  FirmwareKindList list;
  const std::pair<const char*, int> expected[] = {
      {"CPU1", 1},   {"CPU2", 2},   {"CPU3", 3},    {"CPU4", 4},    {"CPU5", 5},
      {"FPGA1", 10}, {"FPGA2", 11}, {"U3VMAN", 20}, {"U3VMOD", 50}, {"MMDESC", 30}};
  // This has to stop the test on a mismatch, because the loop indexes the list up to the expected
  // length.
  ASSERT_EQ(list.entries().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(list.entries()[i].name, expected[i].first);
    EXPECT_EQ(list.entries()[i].kind, expected[i].second);
    EXPECT_EQ(list.entries()[i].force, 0);
    EXPECT_EQ(list.entries()[i].file, "");
  }
}

TEST(FirmwareKindListTest, NameLookupIsExact) {
  FirmwareKindList list;
  EXPECT_EQ(list.GetFWTypeFromCMD("FPGA1"), 10);
  EXPECT_EQ(Captured([&] { EXPECT_EQ(list.GetFWTypeFromCMD("fpga1"), 0); }),
            "Wrong firmware type selected GetFWTypeFromCMD by parameter fpga1\n");
  // "CPU" is the start of five table names, so a prefix match would wrongly return a kind here.
  EXPECT_EQ(Captured([&] { EXPECT_EQ(list.GetFWTypeFromCMD("CPU"), 0); }),
            "Wrong firmware type selected GetFWTypeFromCMD by parameter CPU\n");
}

TEST(FirmwareKindListTest, ForceAndFileByKind) {
  FirmwareKindList list;
  EXPECT_EQ(Captured([&] { EXPECT_EQ(list.GetFW_File(FW_MMDESC), ""); }), "") << "no line for a known kind";
  list.EnableForceProg(FW_FPGA2);
  list.SetFWFileName(FW_CPU1, "a.hex");
  // The flag was set on FPGA2 and the file on CPU1, so the two checks show that a flag stays with
  // its own kind.
  EXPECT_TRUE(list.IsFW_Prog_Force(FW_FPGA2));
  EXPECT_FALSE(list.IsFW_Prog_Force(FW_CPU1));
  EXPECT_EQ(list.GetFW_File(FW_CPU1), "a.hex");
}

TEST(FirmwareKindListTest, UnknownKindsPrintTheirLines) {
  FirmwareKindList list;
  EXPECT_EQ(Captured([&] { list.EnableForceProg(0); }),
            "Wrong firmware type selected EnableForceProg by parameter 0\n");
  EXPECT_EQ(Captured([&] { list.SetFWFileName(53, "x"); }),
            "Wrong firmware type selected SetFWFileName by parameter 53\n");
  // 6 and 7 lie in the gap between CPU5 (5) and FPGA1 (10), so a plain range check would let them
  // through.
  EXPECT_EQ(Captured([&] { EXPECT_FALSE(list.IsFW_Prog_Force(6)); }),
            "Wrong firmware type selected IsFW_Prog_Force by parameter 6\n");
  EXPECT_EQ(Captured([&] { EXPECT_EQ(list.GetFW_File(7), ""); }),
            "Wrong firmware type selected GetFW_File by parameter 7\n");
  // The refused setters above must not have changed an entry of some other kind.
  for (const FirmwareKindEntry& entry : list.entries()) {
    EXPECT_EQ(entry.force, 0);
    EXPECT_EQ(entry.file, "");
  }
}

}  // namespace
}  // namespace ostrel
