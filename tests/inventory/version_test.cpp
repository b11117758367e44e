/*
 * Checks the comparison of dotted version texts, which returns -1, 0 or 1, and the test for
 * outdated versions, which also looks at the major number. Fields are compared as numbers, and
 * only as far as both texts have them.
 */
#include "inventory/version.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The two results are for the same pair: all_fields with 0 as the third argument, major_only with
// 1.
struct VersionCase {
  const char* a;
  const char* b;
  int all_fields;
  int major_only;
};

class CompareVersionStringTest : public testing::TestWithParam<VersionCase> {};

TEST_P(CompareVersionStringTest, ComparesNumbersNotCharacters) {
  EXPECT_EQ(CompareVersionString(GetParam().a, GetParam().b, 0), GetParam().all_fields);
  EXPECT_EQ(CompareVersionString(GetParam().a, GetParam().b, 1), GetParam().major_only);
}

// As text "2.1" would sort after "10.0", but 2 is less than 10. "3.4.0" against "3.5.0" gives -1
// over all fields and 0 for the major number alone. Letters after a number are ignored, and a
// number with twenty digits still counts as greater than 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareVersionStringTest,
    testing::Values(VersionCase{"2.1", "10.0", -1, -1}, VersionCase{"1.2", "1.2.5", 0, 0},
                    VersionCase{"1.02", "1.2", 0, 0}, VersionCase{"3.4.0", "3.5.0", -1, 0},
                    VersionCase{"4.0", "3.9", 1, 1}, VersionCase{"", "1.0", 0, 0},
                    VersionCase{"V1.2", "1.2", -1, -1}, VersionCase{"1.2b", "1.2a", 0, 0},
                    VersionCase{"4.19.02", "4.19.3", -1, 0}, VersionCase{"99999999999999999999", "1", 1, 1}));

TEST(CompareVersionStringTest, MissingArgumentPrintsAndCountsAsOlder) {
  testing::internal::CaptureStdout();
  // A null argument gives -1, whereas an empty text in the table above gives 0.
  EXPECT_EQ(CompareVersionString(nullptr, "1.0", 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "veCam_Controller::CompareVersionString ERROR: Invalid parameter");
}

TEST(IsVersionOutdatedTest, OlderOrAnotherMajorVersion) {
  EXPECT_TRUE(IsVersionOutdated("3.4.0", "3.5.0"));
  // 4.0 is newer than 3.9, so the result cannot come from the comparison being negative.
  EXPECT_TRUE(IsVersionOutdated("4.0", "3.9")) << "another major version counts as out of date";
  EXPECT_FALSE(IsVersionOutdated("3.5.1", "3.5.0"));
  // The extra field of "1.2.5" is not compared, so the two count as equal.
  EXPECT_FALSE(IsVersionOutdated("1.2", "1.2.5"));
}

}  // namespace
}  // namespace ostrel
