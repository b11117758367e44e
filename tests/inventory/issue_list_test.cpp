/*
 * Checks the issue list by itself, without a controller: how many issues it keeps, how it shortens
 * long texts, how a lookup matches id and serial number, and which status a camera's parameter
 * takes from the issues. A test fills a fresh list through the public and internal calls and reads
 * it back by count, snapshot or query. Where the debug lines are not under test, the list is built
 * with a null debug output.
 */
#include "inventory/issue_list.h"

#include <gtest/gtest.h>

#include <string>

#include "inventory/ve_cam.h"
#include "support/fake_ports.h"

namespace ostrel {
namespace {

TEST(IssueListTest, KeepsFiftyIssuesInOrderAndDropsTheRest) {
  testing_support::RecordingDebugOutput debug;
  IssueList issues(&debug);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(issues.NewPublicIssue(3003, kIssueWarning, "12345678", "firmware CPU", ""));
  }
  // Capturing starts after the loop, so the text compared below holds only what the fifty-first
  // call prints.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(issues.NewInternalIssue(2050, kIssueWarning, "7", "", "late"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "NewIssue dropped on camera 7, diag_id:2050: the issue list already holds 50 issues\n")
      << "what is dropped is said in the running log";
  EXPECT_EQ(issues.count(), 50u);
  EXPECT_FALSE(issues.HasIssue(2050, ""));
  EXPECT_EQ(debug.lines().size(), 50u) << "the debug channel gets no line for a dropped issue";
  EXPECT_EQ(debug.lines()[0], "NewIssue found on camera 12345678, diag_id:3003, private:0\n");

  issues.Clear();
  EXPECT_EQ(issues.count(), 0u);
  // After Clear the list takes issues again. Null serial number and parameter are accepted, and
  // the missing serial number shows as nothing before the comma in the debug line.
  EXPECT_TRUE(
      issues.NewInternalIssue(2050, kIssueWarning, nullptr, nullptr, "Error loading HWiNFO32.dll DLL\n"));
  EXPECT_EQ(debug.lines().back(), "NewIssue found on camera , diag_id:2050, private:1\n");
}

TEST(IssueListTest, CutsLongTexts) {
  IssueList issues(nullptr);
  // Of 40 and 400 characters, 29 and 299 are kept: an overlong text is shortened and the issue is
  // still added.
  issues.NewPublicIssue(2307, kIssueError, "1", std::string(40, 'p').c_str(), std::string(400, 'd').c_str());
  const IssueRecord record = issues.Snapshot().at(0);
  EXPECT_TRUE(record.active);
  EXPECT_EQ(record.param_handle.view(), std::string(29, 'p'));
  EXPECT_EQ(record.details.view(), std::string(299, 'd'));
}

struct HasIssueCase {
  const char* name;
  int id;
  const char* sn;
  bool expected;
};

class HasIssueTest : public testing::TestWithParam<HasIssueCase> {};

TEST_P(HasIssueTest, MatchesIdAndCamera) {
  IssueList issues(nullptr);
  // An issue stored with an empty serial number is found only by an empty query, while an empty
  // query matches an issue of any camera. So 2002 is not found for camera A, yet 3007 is found
  // without naming FX3-0001.
  issues.NewPublicIssue(2002, kIssueError, "", "", "");
  issues.NewPublicIssue(3007, kIssueError, "FX3-0001", "firmware CPU", "");
  issues.NewPublicIssue(3003, kIssueWarning, "A", "firmware CPU", "");
  // Shares its id with the issue before it, so the lookup for camera B has to go on past camera
  // A's entry.
  issues.NewPublicIssue(3003, kIssueWarning, "B", "firmware FPGA", "");
  EXPECT_EQ(issues.HasIssue(GetParam().id, GetParam().sn), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HasIssueTest,
                         testing::Values(HasIssueCase{"SystemIssueAnyCamera", 2002, "", true},
                                         HasIssueCase{"SystemIssueNotForACamera", 2002, "A", false},
                                         HasIssueCase{"PlaceholderForAnyCamera", 3007, "", true},
                                         HasIssueCase{"SecondMatchingSlot", 3003, "B", true},
                                         HasIssueCase{"OtherCamera", 3003, "C", false},
                                         HasIssueCase{"Missing", 4001, "", false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(IssueListTest, ParamStatusFollowsTheLastIssueUnlessVerified) {
  veCam camera;
  camera.SetSerialNumber("A");
  camera.SetParamValue("bandwidth", "375 MByte/s");
  camera.SetParamValue("firmware CPU", "2.25");
  IssueList issues(nullptr);
  EXPECT_EQ(issues.GetParamStatus(camera, "bandwidth"), kParamNone);
  issues.NewPublicIssue(2304, kIssueWarning, "A", "bandwidth", "");
  issues.NewInternalIssue(2204, kIssueError, "A", "bandwidth", "");
  // Comes last for the same parameter but belongs to camera B. A lookup that ignored the serial
  // number would give a warning below, not an error.
  issues.NewPublicIssue(2304, kIssueWarning, "B", "bandwidth", "");
  EXPECT_EQ(issues.GetParamStatus(camera, "bandwidth"), kParamError)
      << "the later issue wins, internal or not";
  issues.NewPublicIssue(2309, kIssueWarning, "A", "R(usb) path", "");
  EXPECT_EQ(issues.GetParamStatus(camera, "R(usb) path"), kParamWarning) << "a parameter the camera lacks";
  issues.NewPublicIssue(3003, kIssueWarning, "A", "firmware CPU", "");
  // The warning for this parameter is already in the list, so the verified flag has to outrank it.
  camera.SetParamVerified("firmware CPU", true);
  EXPECT_EQ(issues.GetParamStatus(camera, "firmware CPU"), kParamVerified);
}

}  // namespace
}  // namespace ostrel
