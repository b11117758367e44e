/*
 * Checks the record of a single camera: a bounded table of named text values with verified flags,
 * typed setters and getters for well-used properties, and the programming steps. Values are set by
 * name or through a typed setter and read back singly or as a copy of the entries in use. Several
 * tests sit right at a size limit, because some setters refuse a text that is too long while
 * others shorten it. The last test shares one record between a writing and a reading thread.
 */
#include "inventory/ve_cam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "inventory/firmware_kinds.h"
#include "util/error.h"

namespace ostrel {
namespace {

TEST(VeCamTest, TableHoldsOneHundredNamesAndThrowsOnTheNext) {
  veCam cam;
  for (int i = 0; i < MAX_PARAMS; ++i) {
    cam.SetParamValue(("p" + std::to_string(i)).c_str(), "v");
  }
  // The table is full at this point. Setting p42 still works because its own entry is reused and
  // no free one is needed.
  EXPECT_NO_THROW(cam.SetParamValue("p42", "again")) << "an existing name never throws";
  EXPECT_EQ(cam.GetParam("p42"), "again");
  try {
    cam.SetParamValue("one too many", "v");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "SetParamValue - no empty space for new parameters - see MAX_PARAMS");
  }
}

TEST(VeCamTest, ValuesAreCutOrRefusedAsTheyAreCopied) {
  veCam cam;
  // With the terminating zero, 399 characters fill the 400 exactly; one more character is refused
  // below.
  const std::string fits(399, 'a');
  cam.SetParamValue("v", fits.c_str());
  EXPECT_EQ(cam.GetParam("v"), fits);

  testing::internal::CaptureStdout();
  cam.SetParamValue("v", std::string(400, 'b'));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("is too big - max size 400"), std::string::npos);
  EXPECT_EQ(cam.GetParam("v"), fits) << "too long a value keeps the old one";

  // A line feed ends the value, and so does the byte outside ASCII in the next case: what stands
  // before it is stored and the rest is dropped.
  cam.SetParamValue("v", "abc\ndef");
  EXPECT_EQ(cam.GetParam("v"), "abc");
  // The literal is in two parts because a hex escape takes in every hex digit that follows, so the
  // c and d would otherwise become part of the escape.
  cam.SetParamValue("v",
                    "ab\xE9"
                    "cd");
  EXPECT_EQ(cam.GetParam("v"), "ab");
}

TEST(VeCamTest, GetParamValueCopiesIntoTheGivenSize) {
  veCam cam;
  char buffer[4] = "xyz";
  // A missing name is reported by the return value alone; the buffer keeps its old text.
  EXPECT_FALSE(cam.GetParamValue("missing", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "xyz");
  cam.SetParamValue("model name", "PE013MG");
  ASSERT_TRUE(cam.GetParamValue("model name", buffer, sizeof buffer));
  // The size counts the terminating zero, so four bytes hold three characters, and the call still
  // returns true for a shortened value.
  EXPECT_STREQ(buffer, "PE0");
}

TEST(VeCamTest, NamesThatDoNotFitAreRefused) {
  veCam cam;
  testing::internal::CaptureStdout();
  // A name of 30 characters is refused without an exception and leaves no entry; 29 is the longest
  // that fits. The captured output is thrown away, since only the table matters here.
  cam.SetParamValue(std::string(30, 'n').c_str(), "v");
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(cam.CopyParams().empty());
  cam.SetParamValue(std::string(29, 'n').c_str(), "v");
  EXPECT_EQ(cam.CopyParams().size(), 1u);
}

TEST(VeCamTest, ClearParamsEmptiesTheTableAndResetsProtocolFields) {
  veCam cam;
  cam.SetParamValue("a", "1");
  cam.SetParamValue("b", "2");
  cam.SetParamVerified("b", true);
  cam.protocol = kProtocolU3V;
  cam.can_switch_to_own = 1;
  cam.ClearParams();
  EXPECT_FALSE(cam.HasParam("a"));
  EXPECT_FALSE(cam.IsParamVerified("b"));
  EXPECT_EQ(cam.protocol, kProtocolUnknown);
  EXPECT_EQ(cam.can_switch_to_own, 0);
  cam.SetParamValue("c", "3");
  ASSERT_EQ(cam.CopyParams().size(), 1u);
  EXPECT_STREQ(cam.CopyParams()[0].name, "c") << "the next property takes entry 0 again";
}

TEST(VeCamTest, VerifiedFlagOnlyForExistingProperties) {
  veCam cam;
  // Marking an unknown property fails and creates no entry, so the value has to be set before the
  // flag.
  EXPECT_FALSE(cam.SetParamVerified("firmware CPU", true));
  cam.SetParamValue("firmware CPU", "1.2");
  EXPECT_TRUE(cam.SetParamVerified("firmware CPU", true));
  EXPECT_TRUE(cam.IsParamVerified("firmware CPU"));
}

TEST(VeCamTest, TypedHelpers) {
  veCam cam;
  cam.SetSerialNumber("");
  EXPECT_TRUE(cam.CopyParams().empty()) << "an empty serial number adds no entry";
  // Unlike SetParamValue, which refuses a long value, this setter shortens it: 24 digits become
  // 19. The location path below is cut in the same way, from 300 characters to 259.
  cam.SetSerialNumber("123456789012345678901234");
  EXPECT_EQ(cam.GetSerialNumber(), "1234567890123456789");
  cam.SetLocPath(std::string(300, 'L'));
  EXPECT_EQ(cam.GetLocPath(), std::string(259, 'L'));
  EXPECT_EQ(cam.GetDevicePath(), "");
}

struct WayCase {
  const char* family;
  int way;  // 0: throws
};

class ProgrammingWayTest : public testing::TestWithParam<WayCase> {};

TEST_P(ProgrammingWayTest, FollowsTheFamily) {
  veCam cam;
  cam.SetFamily(GetParam().family);
  if (GetParam().way == 0) {
    EXPECT_THROW(cam.GetProgrammingWay(), Error);
  } else {
    EXPECT_EQ(cam.GetProgrammingWay(), GetParam().way);
  }
}

// The family must match as a whole and in upper case: pa, PEX and an empty family throw, although
// PA and PE are known.
INSTANTIATE_TEST_SUITE_P(Families, ProgrammingWayTest,
                         testing::Values(WayCase{"PA", 1}, WayCase{"PE", 1}, WayCase{"PF", 1},
                                         WayCase{"PG", 1}, WayCase{"PH", 1}, WayCase{"RK", 2},
                                         WayCase{"RL", 2}, WayCase{"RN", 2}, WayCase{"pa", 0}, WayCase{"", 0},
                                         WayCase{"PEX", 0}));

TEST(VeCamTest, ProgrammingStepLookupByKind) {
  veCam cam;
  ProgrammingStep cpu;
  cpu.updater_par = FW_CPU1;
  cpu.ostrel_par = "firmware CPU";
  // The copy has the same kind and differs only in its parameter name, which shows below which of
  // the two was returned.
  ProgrammingStep second_cpu = cpu;
  second_cpu.ostrel_par = "second";
  cam.SetSteps({cpu, second_cpu});
  const ProgrammingStep found = cam.GetProgrammingStep(FW_CPU1);
  EXPECT_TRUE(found.valid);
  EXPECT_EQ(found.ostrel_par, "firmware CPU") << "the first step of the kind wins";
  // A kind without a step gives back a step marked as not valid; nothing is thrown.
  EXPECT_FALSE(cam.GetProgrammingStep(FW_FPGA1).valid);
}

// The scan worker writes while the window thread reads; run under ThreadSanitizer this shows the record
// safe to share. Each write is a whole value that names its property and repeats one letter, so an entry
// copied while it was being written (a name of one write with a value of another, or half of each) fails
// even without ThreadSanitizer.
TEST(VeCamTest, ConcurrentWritersAndReaders) {
  veCam cam;
  const auto value_of = [](const std::string& name, int i) {
    return name + "=" + std::string(300, static_cast<char>('a' + i % 26));
  };
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      // Ninety names stay below the table's limit of 100, so the writer never runs into the
      // exception for a full table.
      const std::string name = "p" + std::to_string(i % 90);
      cam.SetParamValue(name.c_str(), value_of(name, i));
      // Clears at 0, 5000, 10000 and 15000. The writes after the last clear fill all 90 names
      // again, so the final copy is sure to find entries.
      if (i % 5000 == 0) {
        cam.ClearParams();
      }
    }
    writing = false;
  });
  int torn = 0;
  std::size_t copied = 0;
  const auto copy_and_check = [&] {
    for (const ParamEntry& entry : cam.CopyParams()) {
      const std::string name = entry.name;
      const std::string value = entry.value;
      // A whole value is the name, an equals sign and 300 equal letters, hence the name's size
      // plus 301. The last check looks behind the equals sign for a letter that differs from the
      // final one.
      const bool whole = value.size() == name.size() + 301 &&
                         value.compare(0, name.size() + 1, name + "=") == 0 &&
                         value.find_first_not_of(value.back(), name.size() + 1) == std::string::npos;
      torn += whole ? 0 : 1;
      ++copied;
    }
  };
  while (writing) {
    copy_and_check();
    // Runs the single-value read against the writer as well. The result is not checked, as p1 may
    // just have been cleared.
    cam.GetParam("p1");
  }
  writer.join();
  copy_and_check();  // at least what the writer left
  EXPECT_EQ(torn, 0) << "of " << copied << " entries copied";
  EXPECT_GT(copied, 0u) << "the reader saw the writer's entries";
  // 19979 is the last index below 20000 that leaves 89 when divided by 90 (221 times 90 plus 89),
  // so it made the final write to p89.
  EXPECT_EQ(cam.GetParam("p89"), value_of("p89", 19979));
}

}  // namespace
}  // namespace ostrel
