#include "diagnostics/host_setup_findings.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// What the diagnosis writes, a replay reads back as the same values.
TEST(HostSetupFindingsTest, PowerSavingDetailsReadBackAsTheirValues) {
  struct Case {
    PowerSavingFinding finding;
    const char* details;
  };
  const Case cases[] = {
      {{.autosuspend = "1-4", .suspending_hubs = {"usb1"}},
       "autosuspend is on (power/control is auto) for the camera 1-4 and the hubs above it: usb1"},
      {{.autosuspend = "2-1.3", .suspending_hubs = {"2-1", "usb2"}, .lpm = "2-1.3"},
       "autosuspend is on (power/control is auto) for the camera 2-1.3 and the hubs above it: 2-1, usb2; "
       "U1/U2 "
       "link power management is enabled for the camera 2-1.3"},
      {{.lpm = "2-3"}, "U1/U2 link power management is enabled for the camera 2-3"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(test.finding.Details(), test.details);
    const PowerSavingFinding read = PowerSavingFinding::FromDetails(test.details);
    EXPECT_EQ(read.autosuspend, test.finding.autosuspend) << test.details;
    EXPECT_EQ(read.suspending_hubs, test.finding.suspending_hubs) << test.details;
    EXPECT_EQ(read.lpm, test.finding.lpm) << test.details;
  }
  // A saved report is outside input: a hub list of blanks or other text reads as what it holds, no more.
  const PowerSavingFinding odd = PowerSavingFinding::FromDetails(
      "autosuspend is on (power/control is auto) for the camera 1-4 and the hubs above it: ,  ; something "
      "else");
  EXPECT_EQ(odd.autosuspend, "1-4");
  EXPECT_EQ(odd.suspending_hubs, (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(odd.lpm);
}

TEST(HostSetupFindingsTest, UsbfsMemoryDetailsReadBackAsTheirValue) {
  EXPECT_EQ(UsbfsMemoryDetails("16"), "usbfs_memory_mb is 16; 1000 is needed");
  EXPECT_EQ(UsbfsMemoryFromDetails(UsbfsMemoryDetails("16")), 16u);
  EXPECT_EQ(UsbfsMemoryFromDetails("usbfs_memory_mb is 99999999; 1000 is needed"), std::nullopt)
      << "more than any PC has";
  EXPECT_EQ(UsbfsMemoryFromDetails("the memory is low"), std::nullopt);
}

}  // namespace
}  // namespace ostrel
