/*
 * Checks that host setup findings survive being written as a sentence and read back. The tables
 * pair field values with the exact sentence, so the writer and the reader are held to the same
 * wording and cannot drift apart. Texts of another form are fed to the readers too: the power
 * saving reader still returns a finding with what it recognised, while the usbfs memory and USB
 * access readers answer nullopt.
 */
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
  // A field left out of a case stays empty, and its half of the sentence is left out as well. With
  // both halves present, "; " joins them, as in the second case.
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
  // One comma makes two entries, nothing before it and blanks after it. Both come back as empty
  // names instead of being dropped, and the text after the semicolon does not join the list.
  EXPECT_EQ(odd.suspending_hubs, (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(odd.lpm);
}

TEST(HostSetupFindingsTest, UsbfsMemoryDetailsReadBackAsTheirValue) {
  EXPECT_EQ(UsbfsMemoryDetails("16"), "usbfs_memory_mb is 16; 1000 is needed");
  // The value goes in as text and comes back as a number.
  EXPECT_EQ(UsbfsMemoryFromDetails(UsbfsMemoryDetails("16")), 16u);
  // The form is right here and the size alone makes the reader refuse it.
  EXPECT_EQ(UsbfsMemoryFromDetails("usbfs_memory_mb is 99999999; 1000 is needed"), std::nullopt)
      << "more than any PC has";
  EXPECT_EQ(UsbfsMemoryFromDetails("the memory is low"), std::nullopt);
}

// A device node this user may not open or another program holds reads back as its node, position and holder,
// a holder's name with parentheses and blanks too; details of another form read as none.
TEST(HostSetupFindingsTest, UsbAccessDetailsReadBackAsTheirValues) {
  // Node and position are the same in all the cases, so these vary just in who holds the device.
  // An empty holder with process 0 stands for a holder that could not be named.
  const auto finding = [](bool claimed, const char* holder, long pid) {
    UsbAccessFinding made;
    made.claimed = claimed;
    made.node = "/dev/bus/usb/002/003";
    made.position = "2-1.4";
    made.holder = holder;
    made.holder_pid = pid;
    return made;
  };
  const struct {
    UsbAccessFinding finding;
    const char* details;
  } cases[] = {
      {finding(false, "", 0),
       "The camera's USB device node /dev/bus/usb/002/003 (USB 2-1.4) cannot be opened by this user: "
       "permission "
       "denied"},
      {finding(true, "cheese", 4711),
       "The camera's USB device /dev/bus/usb/002/003 (USB 2-1.4) is claimed by cheese (process 4711)"},
      {finding(true, "a (b) c", 12),
       "The camera's USB device /dev/bus/usb/002/003 (USB 2-1.4) is claimed by a (b) c (process 12)"},
      {finding(true, "", 0),
       "The camera's USB device /dev/bus/usb/002/003 (USB 2-1.4) is claimed by another program (not one this "
       "user may see)"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(test.finding.Details(), test.details);
    const std::optional<UsbAccessFinding> read = UsbAccessFinding::FromDetails(test.details);
    // The optional is dereferenced below, so a missing value has to end the test here.
    ASSERT_TRUE(read.has_value()) << test.details;
    EXPECT_EQ(read->claimed, test.finding.claimed);
    EXPECT_EQ(read->node, test.finding.node);
    EXPECT_EQ(read->position, test.finding.position);
    // For "a (b) c (process 12)" the name must run up to the last parenthesis, giving "a (b) c"
    // and 12; cutting at the first would give "a".
    EXPECT_EQ(read->holder, test.finding.holder);
    EXPECT_EQ(read->holder_pid, test.finding.holder_pid);
  }
  // One flaw each: no text at all, a process that is not a number, no USB position, and an empty
  // node and position.
  for (const char* other :
       {"", "The camera's USB device /dev/bus/usb/002/003 (USB 2-1) is claimed by cheese (process x)",
        "The camera's USB device /dev/bus/usb/002/003 is claimed by cheese (process 4)",
        "The camera's USB device node  (USB ) cannot be opened by this user: permission denied"}) {
    EXPECT_EQ(UsbAccessFinding::FromDetails(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace ostrel
