// The Linux host-setup findings, through the program's unattended report on simulated worlds whose generated
// sysfs states the host's setting.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "diagnostics/issue_catalogue.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

struct UsbfsCase {
  const char* name;
  const char* setting;  // the scenario's <usbfs> element, or nothing
  bool raised;
};

class UsbfsMemoryTest : public testing::TestWithParam<UsbfsCase> {};

// Each case edits a copy of the demo scenario, runs the program on it and searches the report it
// leaves in the folder.
TEST_P(UsbfsMemoryTest, TooLittleUsbTransferMemoryIsAFinding) {
  testing_support::TempFolder folder;
  testing_support::LayOutProgramFolder(folder.path(), true);
  std::string scenario = testing_support::ReadFile(OSTREL_DEMO_DIR "/scenario.xml");
  // The setting goes in right after the opening tag, which the replacement has to repeat. An empty
  // setting leaves the scenario as it was.
  scenario =
      std::regex_replace(scenario, std::regex("<hardware>"), std::string("<hardware>") + GetParam().setting);
  // Without this element the world has no update server of its own, and downloads go to the host
  // given to RunUnattended. The pattern has to match the scenario's spelling exactly, since
  // regex_replace returns the text unchanged when nothing matches.
  scenario = std::regex_replace(scenario, std::regex("<update_server root=\"server\"/>"), "");
  folder.Write("scenario.xml", scenario);
  const testing_support::ProgramResult run = testing_support::RunUnattended(folder.path(), "127.0.0.1:1");
  ASSERT_EQ(run.exit_code, 0) << run.printed;
  const std::string report = testing_support::ReadFile(folder / "ostrel_report.xml");
  // The serial number and parameter are empty because the finding concerns the host, not one
  // camera. The line breaks and indentation are part of the match, so a change in the report's
  // layout fails the raised case.
  const std::string finding =
      "<id>2702</id>\n            <sn></sn>\n            <param_handle></param_handle>\n"
      "            <is_internal>0</is_internal>\n            <details>usbfs_memory_mb is 16; 1000 is "
      "needed</details>\n"
      "            <cause>The memory Linux gives USB transfers (usbcore's usbfs_memory_mb) is too small for "
      "USB3 "
      "cameras: images get lost or acquisition does not start.</cause>";
  EXPECT_EQ(report.find(finding) != std::string::npos, GetParam().raised);
  // The id is searched by itself as well: where no finding is expected, the long text above would
  // also be absent if the finding came with other details.
  EXPECT_EQ(report.find("<id>2702</id>") != std::string::npos, GetParam().raised);
}

// One issue of the report: id, serial number, parameter and details.
struct ReportIssue {
  int id = 0;
  std::string sn, param, details;
  // Comparing member by member is what lets EXPECT_EQ compare whole vectors of issues.
  bool operator==(const ReportIssue&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReportIssue; a failure then shows readable issues instead of raw bytes.
void PrintTo(const ReportIssue& issue, std::ostream* out) {
  *out << issue.id << " " << issue.sn << " [" << issue.param << "] " << issue.details;
}

// The pattern takes only issues with is_internal 0 and needs the five elements in this order, with
// nothing but white space between them. Serial number, parameter and details may be empty: the
// usbfs finding would give {2702, "", "", "usbfs_memory_mb is 16; 1000 is needed"}.
std::vector<ReportIssue> IssuesOfReport(const std::string& report) {
  static const std::regex kIssue(
      "<id>(\\d+)</id>\\s*<sn>([^<]*)</sn>\\s*<param_handle>([^<]*)</param_handle>\\s*<is_internal>0</"
      "is_internal>\\s*<details>([^<]*)</details>");
  std::vector<ReportIssue> issues;
  // The iterator refers to both the report and the pattern, so both must outlive the loop; a
  // default-constructed one marks the end.
  for (auto match = std::sregex_iterator(report.begin(), report.end(), kIssue);
       match != std::sregex_iterator(); ++match) {
    issues.push_back({std::stoi((*match)[1]), (*match)[2], (*match)[3], (*match)[4]});
  }
  return issues;
}

// The demo's world with the PE camera's USB device (2-1.2 behind a hub on bus 2) set up as `setting` says,
// run unattended; the public issues of its report.
std::vector<ReportIssue> RunDemoWithCameraDevice(const std::string& setting, std::string* report_text) {
  testing_support::TempFolder folder;
  testing_support::LayOutProgramFolder(folder.path(), true);
  std::string scenario = testing_support::ReadFile(OSTREL_DEMO_DIR "/scenario.xml");
  // The attributes are added inside the device's start tag, after the camera attribute that
  // identifies it.
  scenario = std::regex_replace(scenario, std::regex("<device port=\"2\" camera=\"12345678\""),
                                "<device port=\"2\" camera=\"12345678\" " + setting);
  scenario = std::regex_replace(scenario, std::regex("<update_server root=\"server\"/>"), "");
  folder.Write("scenario.xml", scenario);
  const testing_support::ProgramResult run = testing_support::RunUnattended(folder.path(), "127.0.0.1:1");
  // ASSERT_EQ cannot be used here, as it returns without a value and so needs a void function.
  EXPECT_EQ(run.exit_code, 0) << run.printed;
  *report_text = testing_support::ReadFile(folder / "ostrel_report.xml");
  return IssuesOfReport(*report_text);
}

// The details serve three checks: the issue's text, the value of the "host setup" property and,
// for a device that cannot be opened, the reason of the failed read.
struct CameraCase {
  const char* name;
  const char* setting;  // attributes of the camera's USB device in the world
  int finding;          // the host-setup finding raised for it, or 0
  const char* details;
};

class CameraHostSetupTest : public testing::TestWithParam<CameraCase> {};

// Each camera finding is raised with its details on the camera's "host setup" property, which the report
// shows; a camera this user cannot open gets no out-of-date issue, and its failed read names the reason.
TEST_P(CameraHostSetupTest, RaisedOnTheCameraWithItsDetails) {
  std::string report;
  const std::vector<ReportIssue> issues = RunDemoWithCameraDevice(GetParam().setting, &report);
  std::vector<ReportIssue> host_setup;
  bool out_of_date = false;
  // A marker that differs from empty details, so a missing 2003 issue can be told from one without
  // text.
  std::string read_failure = "(none)";
  for (const ReportIssue& issue : issues) {
    if (IsHostSetupIssue(issue.id) && issue.sn == "12345678") {
      host_setup.push_back(issue);
    }
    out_of_date = out_of_date || (issue.id == 3003 && issue.sn == "12345678");
    if (issue.id == 2003 && issue.sn == "12345678") {
      read_failure = issue.details;
    }
  }
  const bool raised = GetParam().finding != 0;
  // Comparing the whole list also catches a duplicate or a second host-setup finding on this
  // camera.
  const std::vector<ReportIssue> expected =
      raised ? std::vector<ReportIssue>{{GetParam().finding, "12345678", "host setup", GetParam().details}}
             : std::vector<ReportIssue>{};
  EXPECT_EQ(host_setup, expected) << report;
  const std::size_t row = report.find("<name>host setup</name>");
  // The 7 skips "<value>" and the 8 takes in "</value>", so a longer value that merely begins with
  // the details does not match. The row is tested first because a search starting at npos finds
  // nothing, and npos + 7 would wrap round to 6.
  EXPECT_EQ(row != std::string::npos &&
                report.compare(report.find("<value>", row) + 7, std::strlen(GetParam().details) + 8,
                               GetParam().details + std::string("</value>")) == 0,
            raised)
      << "the camera's property";
  EXPECT_EQ(report.find("<id>2705</id>"), std::string::npos) << "the camera library was loaded";
  // A denied or claimed device cannot be read, so its read failure must repeat the finding's
  // details. With 2703 the device still opens, and no read failure is expected.
  const bool unopened = GetParam().finding == 2701 || GetParam().finding == 2704;
  EXPECT_EQ(read_failure, unopened ? GetParam().details : "(none)");
  if (unopened) {
    EXPECT_FALSE(out_of_date) << "its versions could not be read, so they say nothing";
  }
}

// Two cases share 2703 and differ only in their details. The autosuspend text names the camera's
// port first and then what lies above it, up to the root hub usb2. The names become test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, CameraHostSetupTest,
    testing::Values(
        CameraCase{"NodeDenied", "access=\"denied\"", 2701,
                   "The camera's USB device node /dev/bus/usb/002/004 (USB 2-1.2) cannot be opened by this "
                   "user: permission denied"},
        CameraCase{"ClaimedByAnotherProgram", "claimed_by=\"cheese\" pid=\"4711\"", 2704,
                   "The camera's USB device /dev/bus/usb/002/004 (USB 2-1.2) is claimed by cheese (process "
                   "4711)"},
        CameraCase{
            "Autosuspend", "autosuspend=\"on\"", 2703,
            "autosuspend is on (power/control is auto) for the camera 2-1.2 and the hubs above it: 2-1, "
            "usb2"},
        CameraCase{"LinkPowerStates", "lpm=\"on\"", 2703,
                   "U1/U2 link power management is enabled for the camera 2-1.2"},
        CameraCase{"WellSetUp", "autosuspend=\"off\" lpm=\"off\"", 0, ""}),
    [](const testing::TestParamInfo<CameraCase>& param) { return param.param.name; });

// 16 is below the 1000 needed and is raised, while exactly 1000 is enough. 0 is the kernel's value
// for no limit, so it must not be taken as too small, and a world that states no setting raises
// nothing.
INSTANTIATE_TEST_SUITE_P(Settings, UsbfsMemoryTest,
                         testing::Values(UsbfsCase{"TheKernelsDefault", "<usbfs memory_mb=\"16\"/>", true},
                                         UsbfsCase{"Raised", "<usbfs memory_mb=\"1000\"/>", false},
                                         UsbfsCase{"Unlimited", "<usbfs memory_mb=\"0\"/>", false},
                                         UsbfsCase{"NotTold", "", false}),
                         [](const testing::TestParamInfo<UsbfsCase>& param) { return param.param.name; });

}  // namespace
}  // namespace ostrel
