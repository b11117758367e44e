// The Linux host-setup findings, through the program's unattended report on simulated worlds whose generated
// sysfs states the host's setting.
#include <gtest/gtest.h>

#include <regex>
#include <string>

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

TEST_P(UsbfsMemoryTest, TooLittleUsbTransferMemoryIsAFinding) {
  testing_support::TempFolder folder;
  testing_support::LayOutProgramFolder(folder.path(), true);
  std::string scenario = testing_support::ReadFile(OSTREL_DEMO_DIR "/scenario.xml");
  scenario =
      std::regex_replace(scenario, std::regex("<hardware>"), std::string("<hardware>") + GetParam().setting);
  scenario = std::regex_replace(scenario, std::regex("<update_server root=\"server\"/>"), "");
  folder.Write("scenario.xml", scenario);
  const testing_support::ProgramResult run = testing_support::RunUnattended(folder.path(), "127.0.0.1:1");
  ASSERT_EQ(run.exit_code, 0) << run.printed;
  const std::string report = testing_support::ReadFile(folder / "ostrel_report.xml");
  const std::string finding =
      "<id>2702</id>\n            <sn></sn>\n            <param_handle></param_handle>\n"
      "            <is_internal>0</is_internal>\n            <details>usbfs_memory_mb is 16; 1000 is "
      "needed</details>\n"
      "            <cause>The memory Linux gives USB transfers (usbcore's usbfs_memory_mb) is too small for "
      "USB3 "
      "cameras: images get lost or acquisition does not start.</cause>";
  EXPECT_EQ(report.find(finding) != std::string::npos, GetParam().raised);
  EXPECT_EQ(report.find("<id>2702</id>") != std::string::npos, GetParam().raised);
}

INSTANTIATE_TEST_SUITE_P(Settings, UsbfsMemoryTest,
                         testing::Values(UsbfsCase{"TheKernelsDefault", "<usbfs memory_mb=\"16\"/>", true},
                                         UsbfsCase{"Raised", "<usbfs memory_mb=\"1000\"/>", false},
                                         UsbfsCase{"Unlimited", "<usbfs memory_mb=\"0\"/>", false},
                                         UsbfsCase{"NotTold", "", false}),
                         [](const testing::TestParamInfo<UsbfsCase>& param) { return param.param.name; });

}  // namespace
}  // namespace ostrel
