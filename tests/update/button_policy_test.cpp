/*
 * Checks, row by row, which update and troubleshooting offers follow from a single issue. Each row
 * fills a fresh issue list, sets up a camera with serial "A" and compares four answers with the
 * row's flags. Two answers come from the list and the camera together, two from the list alone, so
 * another camera's issue can change the latter while the buttons of "A" stay off.
 */
#include "update/button_policy.h"

#include <gtest/gtest.h>

#include "inventory/issue_list.h"
#include "inventory/ve_cam.h"

namespace ostrel {
namespace {

struct ButtonCase {
  const char* what;
  // 0 leaves the issue list empty.
  int id;
  const char* serial;  // the issue's camera; "" for none
  const char* param;
  bool is_public;
  bool firmware;
  bool software;
  bool package_offered;
  bool troubleshoot;
  // Rows may omit this last member. It decides the "-" rows: 3007 expects the firmware button in
  // kStateBootLoader but not in this default state.
  std::int32_t state = kStateDiagnosedOk;  // of the marked camera
};

class ButtonPolicyTest : public testing::TestWithParam<ButtonCase> {};

// The buttons of the marked camera "A" and after a cycle, for one issue at a time.
TEST_P(ButtonPolicyTest, FollowsTheIssues) {
  const ButtonCase& c = GetParam();
  IssueList issues(nullptr);
  if (c.id != 0) {
    c.is_public ? issues.NewPublicIssue(c.id, kIssueWarning, c.serial, c.param, "")
                : issues.NewInternalIssue(c.id, kIssueWarning, c.serial, c.param, "");
  }
  veCam camera;
  camera.SetSerialNumber("A");
  camera.state = c.state;
  const CameraButtons buttons = ButtonsForCamera(issues, camera);
  EXPECT_EQ(buttons.update_firmware, c.firmware) << c.what;
  EXPECT_EQ(buttons.update_software, c.software) << c.what;
  EXPECT_EQ(SoftwareUpdateOffered(issues), c.package_offered) << c.what;
  EXPECT_EQ(TroubleshootOffered(issues), c.troubleshoot) << c.what;
}

// Issue 3006 of "B" leaves the software button of "A" off, yet the package is offered. The
// internal issue 2003, also of "B", does the reverse: button on, no package.
INSTANTIATE_TEST_SUITE_P(
    Issues, ButtonPolicyTest,
    testing::Values(
        ButtonCase{"no issue", 0, "", "", true, false, false, false, false},
        ButtonCase{"FPGA out of date", 3003, "A", "firmware FPGA", true, true, false, false, true},
        ButtonCase{"another camera's FPGA", 3003, "B", "firmware FPGA", true, false, false, false, true},
        ButtonCase{"manifest out of date", 3003, "A", "manifest U3V", true, true, false, false, true},
        ButtonCase{"invalid firmware: its placeholder", 3007, "-", "", true, true, false, false, true,
                   kStateBootLoader},
        ButtonCase{"invalid firmware beside a working camera", 3007, "-", "", true, false, false, false,
                   true},
        ButtonCase{"broken flash file system: its placeholder", 3015, "-", "", true, true, false, false, true,
                   kStateFlashProblem},
        ButtonCase{"broken flash beside a working camera", 3015, "-", "", true, false, false, false, true},
        ButtonCase{"update requested", 3008, "-", "", true, true, false, false, true, kStateBootLoader},
        ButtonCase{"parameters not read", 2003, "B", "", false, true, false, false, false},
        ButtonCase{"package out of date here", 3002, "A", "api package", true, false, true, true, true},
        ButtonCase{"package missing elsewhere", 3006, "B", "", true, false, false, true, true}));

}  // namespace
}  // namespace ostrel
