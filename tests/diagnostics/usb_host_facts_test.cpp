// The sysfs and /proc facts of the host-setup check, on small hand-made trees: which device is the
// camera's, which devices on its path may suspend, and which process holds its node.
#include "diagnostics/usb_host_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// root_ plays the part of the file system's root, with sys and proc below it. The functions under
// test take this root as an argument and so never look at the real machine.
class UsbHostFactsTest : public testing::Test {
 protected:
  // A USB device folder below `parent` (relative to sys/devices), linked from sys/bus/usb/devices.
  std::string Device(const std::string& parent, const std::string& name, const std::string& vendor,
                     const std::string& serial, int devnum, const std::string& control = "on") {
    // The nesting of folders mirrors how devices are plugged in: parent usb2/2-1 and name 2-1.2
    // put the camera below its hub. The walk up the path depends on this.
    const std::string dir = "sys/devices/" + (parent.empty() ? "" : parent + "/") + name;
    root_.Write(dir + "/busnum", "2\n");
    root_.Write(dir + "/devnum", std::to_string(devnum) + "\n");
    root_.Write(dir + "/idVendor", vendor + "\n");
    root_.Write(dir + "/power/control", control + "\n");
    // A device without a serial number gets no serial file at all, rather than an empty one.
    if (!serial.empty()) {
      root_.Write(dir + "/serial", serial + "\n");
    }
    fs::create_directories(root_ / "sys/bus/usb/devices");
    fs::create_directory_symlink(root_ / dir, root_ / ("sys/bus/usb/devices/" + name));
    return dir;
  }

  testing_support::TempFolder root_;
};

TEST_F(UsbHostFactsTest, FindsTheOneDeviceOfTheVendorWithTheSerialNumber) {
  Device("", "usb2", "1d6b", "0000:00:14.0", 1, "auto");
  Device("usb2", "2-1", "2109", "", 2, "auto");
  // The vendor is written in capitals and searched for in small letters, so the comparison has to
  // ignore case.
  const std::string camera = Device("usb2/2-1", "2-1.2", "2D5C", "12345678", 4);
  Device("usb2/2-1", "2-1.3", "0781", "87654321", 5);

  const std::optional<UsbDevicePlace> place = UsbDeviceIndex(root_.path(), "2d5c").Find("12345678");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->position, "2-1.2");
  // Bus 2 and device 4 are padded to three digits each to form the node's path.
  EXPECT_EQ(place->node, "/dev/bus/usb/002/004");
  EXPECT_FALSE(UsbDeviceIndex(root_.path(), "2d5c").Find("87654321")) << "another maker's device";
  EXPECT_FALSE(UsbDeviceIndex(root_.path(), "2d5c").Find("")) << "no serial number, no device";
  EXPECT_EQ(AutosuspendOnPath(*place), (std::vector<std::string>{"2-1", "usb2"})) << "the hubs";

  // The place found earlier is used again without a new search, so the power settings must be read
  // from the files at each call.
  root_.Write(camera + "/power/control", "auto\n");
  EXPECT_EQ(AutosuspendOnPath(*place), (std::vector<std::string>{"2-1.2", "2-1", "usb2"}));
  EXPECT_FALSE(LinkPowerManagementOn(*place));
  root_.Write(camera + "/power/usb3_hardware_lpm_u2", "enabled\n");
  EXPECT_TRUE(LinkPowerManagementOn(*place));

  // With two matches the search gives nothing instead of picking one. The index is built anew to
  // see the added device.
  Device("usb2", "2-4", "2d5c", "12345678", 6);
  EXPECT_FALSE(UsbDeviceIndex(root_.path(), "2d5c").Find("12345678"))
      << "two devices claim the serial number";
}

TEST_F(UsbHostFactsTest, NamesTheProcessThatHoldsTheNodeOpen) {
  root_.Write("proc/812/comm", "bash\n");
  fs::create_directories(root_ / "proc/812/fd");
  fs::create_symlink("/dev/pts/0", root_ / "proc/812/fd/0");
  root_.Write("proc/4711/comm", "cheese\n");
  fs::create_directories(root_ / "proc/4711/fd");
  // The target of a link need not exist; what counts is the path the link holds, just as in a real
  // fd folder.
  fs::create_symlink("/dev/bus/usb/002/004", root_ / "proc/4711/fd/23");
  // An entry in proc whose name is not a number must be passed over without upsetting the search.
  root_.Write("proc/self/comm", "ostrel\n");

  const std::optional<NodeHolder> holder = FindNodeHolder(root_.path(), "/dev/bus/usb/002/004");
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->name, "cheese");
  EXPECT_EQ(holder->pid, 4711);
  EXPECT_FALSE(FindNodeHolder(root_.path(), "/dev/bus/usb/002/005"));
  // A root without a proc folder gives no holder and no exception.
  EXPECT_FALSE(FindNodeHolder(root_ / "nowhere", "/dev/bus/usb/002/004"));
}

}  // namespace
}  // namespace ostrel
