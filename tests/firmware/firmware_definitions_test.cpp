#include "firmware/firmware_definitions.h"

#include <gtest/gtest.h>

#include "inventory/issue_list.h"
#include "inventory/ve_cam.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

using testing_support::TempFolder;

class FirmwareDefinitionsTest : public testing::Test {
 protected:
  // Parses `content` for a camera of that model; what was printed.
  std::string Parse(const std::string& content, const std::string& model) {
    const std::string file = folder_.Write("fw_update_tools_map.xml", content);
    // The model name has to be on the camera before the parse, since it decides which series
    // matches.
    camera_.SetParamValue("model name", model);
    // Only the parse runs while stdout is captured, so the returned text holds nothing but its own
    // lines.
    testing::internal::CaptureStdout();
    ParseFirmwareDefinitions(camera_, issues_, file);
    return testing::internal::GetCapturedStdout();
  }

  TempFolder folder_;
  veCam camera_;
  IssueList issues_{nullptr};
};

// The first series has two names: the lone bracket is a broken expression and PA is the one that
// matches. Its steps try the element reading: an empty ccd counts as set, updater_par appears
// twice, zz is no number, an unknown element is passed over, 1a gives 1 and the blank before -3
// does no harm. Addresses are hexadecimal with or without the prefix, so 2000 means 0x2000.
constexpr const char* kTwoSeries = R"(<firmware_update_settings>
  <serie><name>[</name><name>PA</name><programming_steps>
    <step><ostrel_par>first</ostrel_par><updater_par>7</updater_par><updater_par>9</updater_par><ccd/>
          <fw_start>0x1000</fw_start><fw_stop>zz</fw_stop><unknown>x</unknown><u3v>1a</u3v></step>
    <step><ostrel_par>second</ostrel_par><updater_cam_type> -3</updater_cam_type><fw_start>2000</fw_start></step>
  </programming_steps></serie>
  <serie><name>^PA0$</name><programming_steps><step><ostrel_par>exact</ostrel_par></step></programming_steps></serie>
</firmware_update_settings>)";

TEST_F(FirmwareDefinitionsTest, FirstMatchingSeriesAndItsSteps) {
  EXPECT_EQ(Parse(kTwoSeries, "PA013MG"), "");
  const std::vector<ProgrammingStep> steps = camera_.CopySteps();
  ASSERT_EQ(steps.size(), 2u);
  const ProgrammingStep& first = steps[0];
  EXPECT_EQ(first.ostrel_par, "first");
  EXPECT_EQ(first.updater_par, 9) << "the later element wins";
  EXPECT_TRUE(first.ccd);
  EXPECT_TRUE(first.fw_start_set);
  EXPECT_EQ(first.fw_start, 0x1000u);
  EXPECT_TRUE(first.fw_stop_set);
  EXPECT_EQ(first.fw_stop, 0u) << "a text that is no number gives 0";
  EXPECT_EQ(first.u3v, 1);
  EXPECT_TRUE(first.valid);
  const ProgrammingStep& second = steps[1];
  EXPECT_FALSE(second.ccd);
  EXPECT_EQ(second.updater_cam_type, -3);
  EXPECT_EQ(second.fw_start, 0x2000u);
  EXPECT_FALSE(second.fw_stop_set);
  EXPECT_EQ(issues_.count(), 0u);

  Parse(kTwoSeries, "PA013MG");
  EXPECT_EQ(camera_.CopySteps().size(), 2u) << "a second parse does not duplicate the steps";
  // PA0 fits both series, PA as well as the more exact ^PA0$, so this tells file order from best
  // match.
  Parse(kTwoSeries, "PA0");
  EXPECT_EQ(camera_.CopySteps()[0].ostrel_par, "first") << "the earlier series wins";
}

TEST_F(FirmwareDefinitionsTest, AnchoredNameMatchesOnlyItsModel) {
  const char* file =
      "<firmware_update_settings><serie><name>^PA0$</name><programming_steps><step/>"
      "</programming_steps></serie></firmware_update_settings>";
  Parse(file, "PA0");
  EXPECT_EQ(camera_.CopySteps().size(), 1u);
  // The step of the parse before is still on the camera here, so an empty list also shows that a
  // parse without a match clears it.
  Parse(file, "PA013");
  EXPECT_TRUE(camera_.CopySteps().empty());
}

// Expressions that do not compile, and repetition counts or back-reference numbers beyond reason (numbers
// that overflow the library's once crashed the parse), match nothing; the next series is still looked at.
TEST_F(FirmwareDefinitionsTest, BrokenOrOversizedNamesMatchNothing) {
  for (const char* name :
       {"^P[A", "^P{2222222222222222222}", "^P{1,99999}", "^(P{900}){900}", "^(P)\\22222222222222222222"}) {
    // Each broken name comes first and ^P, which fits PA013MG, second, so one step called good
    // proves that the first was skipped and the search went on. In ^(P{900}){900} each count is
    // modest, but together they ask for 900 * 900 = 810000 repetitions.
    const std::string file = std::string("<firmware_update_settings><serie><name>") + name +
                             "</name><programming_steps><step><ostrel_par>bad</ostrel_par></step>"
                             "</programming_steps></serie><serie><name>^P</name><programming_steps><step>"
                             "<ostrel_par>good</ostrel_par></step></programming_steps></serie>"
                             "</firmware_update_settings>";
    Parse(file.c_str(), "PA013MG");
    ASSERT_EQ(camera_.CopySteps().size(), 1u) << name;
    EXPECT_EQ(camera_.CopySteps()[0].ostrel_par, "good") << name;
  }
}

struct FailureCase {
  const char* name;
  const char* content;  // null: no file at all
  const char* line;     // %s: the file name
};

class FirmwareDefinitionsFailureTest : public FirmwareDefinitionsTest,
                                       public testing::WithParamInterface<FailureCase> {};

TEST_P(FirmwareDefinitionsFailureTest, PrintsItsLineRaisesIssue2005AndLeavesNoSteps) {
  camera_.SetSteps({ProgrammingStep{}});
  std::string printed;
  std::string file;
  if (GetParam().content == nullptr) {
    file = folder_ / "missing.xml";
    camera_.SetParamValue("model name", "PE013MG");
    testing::internal::CaptureStdout();
    ParseFirmwareDefinitions(camera_, issues_, file);
    printed = testing::internal::GetCapturedStdout();
  } else {
    printed = Parse(GetParam().content, "PE013MG");
    file = folder_ / "fw_update_tools_map.xml";
  }
  // The texts name the file as the Parts do, relative to the working folder, wherever it is read from.
  char expected[1024];
  std::snprintf(expected, sizeof expected, GetParam().line, "tools/fw_update_tools_map.xml");
  EXPECT_EQ(printed, expected);
  EXPECT_TRUE(camera_.CopySteps().empty());
  ASSERT_EQ(issues_.count(), 1u);
  const IssueRecord issue = issues_.Snapshot()[0];
  EXPECT_EQ(issue.id, 2005);
  EXPECT_TRUE(issue.is_internal);
  EXPECT_EQ(issue.status, kIssueWarning);
}

// The model is written out in the NoMatch line because only the file name is filled in, so both
// branches of the test have to use PE013MG. WrongRoot holds a series that would fit this model,
// which leaves the root element's name as the sole reason to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareDefinitionsFailureTest,
    testing::Values(
        FailureCase{"Missing", nullptr, "ParseFirmwareDefinitions - ERROR: %s is missing\n"},
        FailureCase{
            "NotWellFormed", "<firmware_update_settings><serie>",
            "ParseFirmwareDefinitions ERROR: failed to parse firmware evaluation definitions file %s\n"},
        FailureCase{"WrongRoot", "<settings><serie><name>PE</name></serie></settings>",
                    "ParseFirmwareDefinitions ERROR: XML file (%s) does not contain product data\n"},
        FailureCase{
            "NoMatch", "<firmware_update_settings><serie><name>^RK</name></serie></firmware_update_settings>",
            "ParseFirmwareDefinitions ERROR: XML file (%s) does not contain product data for PE013MG\n"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(FirmwareDefinitionsTest, StepThatWouldWriteOutsideTheDownloadFolderIsRefused) {
  // The refusal drops just the step whose updater_fname climbs out with ../, and the step after it
  // in the same series is kept.
  Parse(
      "<firmware_update_settings><serie><name>PE</name><programming_steps>"
      "<step><ostrel_par>bad</ostrel_par><updater_fname>../../etc/x.bin</updater_fname></step>"
      "<step><ostrel_par>good</ostrel_par><updater_fname>fw_cpu.bin</updater_fname></step>"
      "</programming_steps></serie></firmware_update_settings>",
      "PE013MG");
  ASSERT_EQ(camera_.CopySteps().size(), 1u);
  EXPECT_EQ(camera_.CopySteps()[0].ostrel_par, "good");
}

}  // namespace
}  // namespace ostrel
