#include "sim/sysfs_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "sim/run_folder.h"
#include "sim/sim_platform.h"
#include "support/temp_folder.h"

namespace ostrel::sim {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempFolder;

// The demo's PC as the hardware-information library will read it: the facts the hardware report needs.
class DemoSysfsTest : public testing::Test {
 protected:
  // Both members are complete before the body runs, so root_ already has its folder when the tree
  // is written. The tree is written anew for each test.
  DemoSysfsTest() : scenario_(LoadScenario(OSTREL_DEMO_DIR "/scenario.xml")) {
    WriteSysfsTree(scenario_, root_.path());
  }

  // The text comes back with its final newline, which is why the expected values end in \n.
  std::string Read(const std::string& path) const { return ReadFile(root_ / path); }

  // The folder a sysfs link resolves to, relative to the root.
  std::string Resolve(const std::string& link) const {
    // canonical() follows the links and throws when the target does not exist, so a dangling link
    // fails the test. relative() resolves the root as well, so a temporary folder that is itself
    // reached through a link does no harm.
    return fs::relative(fs::canonical(root_ / link), root_.path()).string();
  }

  Scenario scenario_;
  TempFolder root_;
};

TEST_F(DemoSysfsTest, HostFacts) {
  EXPECT_NE(Read("proc/cpuinfo").find("model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"),
            std::string::npos);
  EXPECT_NE(Read("proc/cpuinfo").find("vendor_id\t: GenuineIntel\n"), std::string::npos);
  EXPECT_EQ(Read("sys/class/dmi/id/board_name"), "VT-Z370 Line Controller\n");
  // 16777216 kB is 16 * 1024 * 1024 kB, or 16 GiB. Comparing the whole file also shows that it
  // holds no other line.
  EXPECT_EQ(Read("proc/meminfo"), "MemTotal:       16777216 kB\n");
  EXPECT_EQ(Read("proc/sys/kernel/osrelease"), "6.1.0-27-amd64\n");
}

TEST_F(DemoSysfsTest, PciExpressCameraBehindItsBridge) {
  // The flat bus folder holds links. The real path shows the nesting: the root bus, then the
  // bridge 00:01.0, then the camera on bus 01.
  EXPECT_EQ(Resolve("sys/bus/pci/devices/0000:01:00.0"), "sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0");
  const std::string camera = "sys/bus/pci/devices/0000:01:00.0/";
  EXPECT_EQ(Read(camera + "vendor"), "0x2d5c\n");
  EXPECT_EQ(Read(camera + "class"), "0x048000\n");
  EXPECT_EQ(Read(camera + "current_link_width"), "2\n");
  EXPECT_EQ(Read(camera + "max_link_width"), "4\n");
  EXPECT_EQ(Read(camera + "current_link_speed"), "8.0 GT/s PCIe\n");
  EXPECT_EQ(Resolve(camera + "driver"), "sys/bus/pci/drivers/vepcie");
  EXPECT_EQ(Read("sys/module/vepcie/version"), "2.4.1\n");

  // The PCI Express capability of the configuration space tells the same link and the payload sizes.
  const std::string config = Read(camera + "config");
  ASSERT_EQ(config.size(), 256u);
  // Goes through unsigned char because plain char may be signed, and a byte of 0x80 or more would
  // then turn into a huge unsigned value.
  const auto byte = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(config[at]));
  };
  // The byte at 0x34 points to the first capability. The offsets below count from 0x40, so the
  // test stops here if the pointer differs.
  ASSERT_EQ(byte(0x34), 0x40u);
  EXPECT_EQ(byte(0x40), 0x10u);
  // Payload sizes are coded as powers of two from 128 bytes: code 1 is 128 << 1 = 256, and code 0
  // below is 128.
  EXPECT_EQ(byte(0x44) & 7u, 1u) << "256 bytes supported";
  EXPECT_EQ((byte(0x48) >> 5) & 7u, 0u) << "128 bytes in use";
  EXPECT_EQ((byte(0x4C) | byte(0x4D) << 8) >> 4 & 0x3Fu, 4u) << "four lanes possible";
  // Two bytes are joined with the low one first, and the width sits in bits 4 to 9. With the low
  // byte 0x23, the shift and mask give 2 lanes, and the lowest four bits give speed code 3.
  EXPECT_EQ((byte(0x52) | byte(0x53) << 8) >> 4 & 0x3Fu, 2u) << "two lanes in use";
  EXPECT_EQ(byte(0x52) & 0xFu, 3u) << "8 GT/s";

  const std::string ids = Read("usr/share/misc/pci.ids");
  // In pci.ids a device line starts with one tab, so the search cannot match a vendor line.
  EXPECT_NE(ids.find("\ta2af  USB 3.1 xHCI Host Controller\n"), std::string::npos);
  EXPECT_NE(ids.find("\t0031  RL031MC PCI Express Camera\n"), std::string::npos);
}

TEST_F(DemoSysfsTest, UsbTopology) {
  // The name 2-1.2 means bus 2, root port 1, then port 2 of the hub there, so the device lies
  // inside the folder of hub 2-1.
  EXPECT_EQ(Resolve("sys/bus/usb/devices/2-1.2"), "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.2");
  const std::string camera = "sys/bus/usb/devices/2-1.2/";
  EXPECT_EQ(Read(camera + "serial"), "12345678\n");
  EXPECT_EQ(Read(camera + "product"), "Velmora Camera PE-family\n");
  EXPECT_EQ(Read(camera + "manufacturer"), "Velmora\n");
  EXPECT_EQ(Read(camera + "speed"), "5000\n");
  EXPECT_EQ(Read(camera + "devpath"), "1.2\n");
  EXPECT_EQ(Read("sys/bus/usb/devices/2-1/bDeviceClass"), "09\n");
  EXPECT_EQ(Read("sys/bus/usb/devices/2-1/product"), "USB 3.0 Hub\n");
  EXPECT_EQ(Read("sys/bus/usb/devices/1-4/speed"), "480\n") << "the camera on a USB 2.0 link";
  EXPECT_EQ(Read("sys/bus/usb/devices/1-4/serial"), "34567890\n");
  EXPECT_EQ(Read("sys/bus/usb/devices/2-4/idVendor"), "04b4\n");
  // The leading space belongs to the format: the kernel pads the major version to two places.
  EXPECT_EQ(Read("sys/bus/usb/devices/usb2/version"), " 3.00\n");

  // Power saving as the kernel leaves it, and as the world sets it for the camera on USB 2.0.
  EXPECT_EQ(Read(camera + "power/control"), "on\n");
  EXPECT_EQ(Read(camera + "power/usb3_hardware_lpm_u1"), "disabled\n");
  EXPECT_EQ(Read("sys/bus/usb/devices/2-1/power/control"), "auto\n") << "a hub";
  EXPECT_EQ(Read("sys/bus/usb/devices/usb2/power/control"), "auto\n") << "a root hub";
  EXPECT_EQ(Read("sys/bus/usb/devices/1-4/power/control"), "auto\n");
  EXPECT_FALSE(fs::exists(root_ / "sys/bus/usb/devices/1-4/power/usb3_hardware_lpm_u1")) << "not SuperSpeed";
}

TEST(SimPlatformTest, PointsTheHardwareLibraryAtTheGeneratedTreeAndRemovesIt) {
  // Declared outside the block because the path is still needed after the platform is gone.
  std::string root;
  {
    SimPlatform platform(OSTREL_DEMO_DIR "/scenario.xml");
    root = platform.sysfs_root();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(std::string(std::getenv("OSTREL_SYSFS_ROOT")), root);
    EXPECT_TRUE(fs::exists(root + "/proc/cpuinfo"));
    std::uint32_t count = 0;
    platform.ports().camera->veGetNumberDevices(&count);
    EXPECT_EQ(count, 4u);
  }
  EXPECT_FALSE(fs::exists(root)) << "the tree goes with the platform";
  // The path no longer exists, so the variable must not reach later tests.
  unsetenv("OSTREL_SYSFS_ROOT");
}

// A run that was killed leaves its folder; the next start removes the folders no run holds, and leaves those
// of runs that still go on, also of a run in another process namespace, whose process id means nothing here.
TEST(SimPlatformTest, FoldersOfKilledRunsGoAtTheNextStart) {
  const pid_t ended = fork();
  if (ended == 0) {
    _exit(0);
  }
  int status = 0;
  waitpid(ended, &status, 0);
  const fs::path temp = fs::temp_directory_path();
  const auto folder_of = [&](const char* name) {
    const fs::path path = temp / (std::string(kRunFolderPrefix) + std::to_string(ended) + name);
    fs::create_directories(path / "sys");
    const timespec old[2] = {{std::time(nullptr) - 600, 0}, {std::time(nullptr) - 600, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, 0);
    return path;
  };
  const fs::path left = folder_of("-left00");
  const fs::path elsewhere = folder_of("-live00");  // held by a run this process cannot see
  const fs::path young = temp / (std::string(kRunFolderPrefix) + std::to_string(ended) + "-young0");
  fs::create_directories(young);  // made a moment ago, not held yet
  {
    const RunFolderHold hold(elsewhere.string());
    TempFolder folder;
    { const SimPlatform platform(folder.Write("w.xml", "<ostrel_scenario/>")); }
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(elsewhere / "sys"));
    EXPECT_TRUE(fs::exists(young));
  }
  fs::remove_all(elsewhere);
  fs::remove_all(young);
}

}  // namespace
}  // namespace ostrel::sim
