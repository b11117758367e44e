/*
 * Runs the bus scan against a program folder made for the test and checks the returned result, the
 * printed library calls and the issues raised. The first tests take the scan's failure paths; the
 * demo tests then scan a prepared PC and walk the resulting tree; the last test writes a report of
 * the machine it runs on. ScanBuses leaves its result in the controller's hardware_tree, whose
 * single cursor is moved by the find and climb calls and read by GetTitle and GetProperty, so the
 * order of calls within a test matters. Settings passed through environment variables outlive a
 * test and are unset at its end.
 */
#include "diagnostics/hardware_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <pugixml.hpp>

#include "Libs/XML/parse/browser/xml_browser.h"
#include "diagnostics/camera_node.h"
#include "inventory/controller_fixture.h"
#include "inventory/property_names.h"
#include "platform/hardware_info.h"
#include "platform/settings.h"
#include "support/program_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::ProgramFolder;
using testing_support::WorkingFolder;

// Built with false, the folder holds no library that loads: the LoadLibrary line is printed and no
// HWi32_Init follows it.
TEST_F(ControllerTest, BusScanWithoutTheLibraryRaises2050AndComesBack) {
  ProgramFolder folder(false);
  Load("");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ScanBuses(*controller_));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LoadLibrary libostrel_hwinfo.so\n");
  // The scan works from the tools folder, so it has to change back even when loading fails.
  // canonical resolves symbolic links, so that two spellings of one folder compare equal.
  EXPECT_EQ(WorkingFolder(), fs::canonical(folder.path()).string());
  const std::vector<IssueRecord> issues = controller_->issues.Snapshot();
  // Stops the test here on an empty list, because issues[0] is read next.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].id, 2050);
  EXPECT_TRUE(issues[0].is_internal);
  EXPECT_EQ(issues[0].details.view(), "Error loading HWiNFO32.dll DLL\n");
  EXPECT_FALSE(controller_->hardware_tree.opened());
}

TEST_F(ControllerTest, BusScanWithoutToolsFolder) {
  testing_support::TempFolder empty;
  const std::string previous = WorkingFolder();
  ASSERT_EQ(chdir(empty.path().c_str()), 0);
  Load("");  // the controller works where it was made
  // The process returns to its earlier folder before the scan, so the tests that follow do not
  // start in the temporary one.
  ASSERT_EQ(chdir(previous.c_str()), 0);
  EXPECT_FALSE(ScanBuses(*controller_));
  EXPECT_EQ(controller_->issues.Snapshot().at(0).details.view(), "ScanToXML error on change dir to tools");
  // The same missing folder is reported in two ways: ScanBuses returns false and raises an issue,
  // while InstallDriver throws.
  EXPECT_THROW(InstallDriver(*platform_->ports().hardware_info, empty.path()), Error);
}

TEST_F(ControllerTest, ReportThatCannotBeReadRaises2051) {
  testing_support::TempFolder world;
  // Neither element is closed, so the file exists and can be copied but is not well-formed XML.
  const std::string report = world.Write("hw_arch.xml", "<HWINFO><SubNode>");
  ProgramFolder folder(true);
  Load(std::string("<hardware report='") + report + "'/>");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ScanBuses(*controller_));
  // All the library calls run through to HWi32_DeInit, so the failure lies in reading the report
  // and not in making it. The printed path is relative to the tools folder: ../temp/hw_arch.xml is
  // the temp/hw_arch.xml of the program folder read below.
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "LoadLibrary libostrel_hwinfo.so\nHWi32_Init\nHWi32_CreateReport ../temp/hw_arch.xml\nHWi32_DeInit\n");
  EXPECT_TRUE(controller_->issues.HasIssue(2051, ""));
  EXPECT_EQ(testing_support::ReadFile(folder.path() + "/temp/hw_arch.xml"), "<HWINFO><SubNode>")
      << "the replayed report is written byte for byte";
  // Left set, the variable would make later scans in this process replay the broken report.
  unsetenv(settings::kHwReportReplay.name);
}

// The demo's PC, written by our library from the generated sysfs tree and read back as the checks do.
class DemoReportTest : public ControllerTest {
 protected:
  // The program folder comes first because the controller works in the folder where it was made.
  // The scan's result is checked after the capture has ended: an ASSERT in between would leave the
  // capture open, and GoogleTest aborts when a second one is started.
  void SetUp() override {
    folder_ = std::make_unique<ProgramFolder>(true);
    LoadFile(OSTREL_DEMO_DIR "/scenario.xml");
    Cycle();
    testing::internal::CaptureStdout();
    const bool scanned = ScanBuses(*controller_);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(scanned);
  }
  void TearDown() override {
    folder_.reset();
    controller_.reset();
    platform_.reset();
    // Keeps later tests in this process from reading the demo's sysfs tree.
    unsetenv(settings::kSysfsRoot.name);
  }

  XMLBrowser& tree() { return controller_->hardware_tree; }
  std::string Title() { return tree().GetTitle().value_or("(none)"); }
  // On success the tree's cursor stands on the camera's node, which is where the walks in the
  // tests begin. It captures stdout itself, so it must not be called while another capture is
  // open.
  bool FindCamera(const std::string& serial) {
    testing::internal::CaptureStdout();
    const bool found = FindCameraNode(tree(), Camera(serial));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "diagnose_USB_camera started for sn:" + serial + "\n");
    return found;
  }

  std::unique_ptr<ProgramFolder> folder_;
};

TEST_F(DemoReportTest, EveryCameraIsFoundAndTheWalksReachTheRightNodes) {
  for (const char* serial : {"12345678", "23456789", "34567890", "45678901"}) {
    EXPECT_TRUE(FindCamera(serial)) << serial;
  }

  // The loop above left the cursor at the last camera, so the first one is looked up again.
  ASSERT_TRUE(FindCamera("12345678"));
  EXPECT_EQ(Title(), "[Port2] : Velmora Camera PE-family");
  EXPECT_EQ(tree().GetProperty("USB Version Supported"), "3.00");
  // From here each climb starts where the one before it stopped: camera, hub, root hub, host
  // controller. Swapping the steps would ask for a node that is already below the cursor.
  EXPECT_TRUE(tree().FindParentHub());
  EXPECT_EQ(Title(), "[Port1] : USB 3.0 Hub");
  EXPECT_TRUE(tree().GoUpToTitle("USB Root Hub"));
  EXPECT_TRUE(tree().GoUpToDeviceClass("USB xHCI Controller"));
  EXPECT_EQ(tree().GetProperty("Device Name"), "USB 3.1 xHCI Host Controller");
  EXPECT_EQ(tree().GetProperty("Hardware ID"), "PCI\\VEN_8086&DEV_A2AF&SUBSYS_00000000&REV_00");

  ASSERT_TRUE(FindCamera("34567890"));
  EXPECT_EQ(tree().GetProperty("USB Version Supported"), "2.00") << "the camera on a USB 2.0 link";
  // From the camera on port 4 the walk back reaches port 1 in three calls, one sibling a call, and stays.
  int calls = 1;
  // The condition does the moving, so the body just counts. The first call steps from port 4 to 3
  // and the second to 2, both answering false; the third lands on port 1 and ends the loop with
  // calls at 3. The bound of 31 ends the loop if port 1 is never reached.
  while (!tree().IsPort1() && calls < 31) {
    ++calls;
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Title().rfind("[Port1]", 0), 0u) << Title();
  EXPECT_TRUE(tree().IsPort1());
  EXPECT_EQ(Title().rfind("[Port1]", 0), 0u) << "no further back";

  ASSERT_TRUE(FindCamera("45678901"));
  EXPECT_EQ(tree().GetProperty("Current Link Width"), "2x");
  EXPECT_EQ(tree().GetProperty("Maximum Link Width"), "4x");
  EXPECT_EQ(tree().GetProperty("Current Link Speed"), "8.0 GT/s");
  EXPECT_EQ(tree().GetProperty("Version"), "3.0");
  EXPECT_EQ(tree().GetProperty("Maximum Payload Size"), "128 bytes");
  EXPECT_EQ(tree().GetProperty("Maximum Payload Size Supported"), "256 bytes");
  // The property names repeat from device to device, so the cursor decides whose value is read:
  // the link width is 2x at the camera and 16x at the bridge above it.
  ASSERT_TRUE(tree().GoUpToDeviceClass("PCI-to-PCI Bridge"));
  EXPECT_EQ(tree().GetProperty("Current Link Width"), "16x");
  EXPECT_TRUE(tree().GoUpToTitle("Bus"));

  tree().GoRoot();
  EXPECT_TRUE(tree().FindTextContaining("Velmora BootLoader"));
  tree().GoRoot();
  ASSERT_TRUE(tree().FindNodeByName("CPU"));
  // This second search starts from the CPU node and takes its sub node, where the processor's
  // properties are.
  ASSERT_TRUE(tree().FindNodeByName("SubNode"));
  EXPECT_EQ(tree().GetProperty("CPU Vendor"), "GenuineIntel");
  EXPECT_EQ(tree().GetProperty("Processor Name"), "Intel Core i7-8700");
  // There is no GoRoot before this search, so it has to reach the board from the CPU's sub node.
  ASSERT_TRUE(tree().FindNodeByName("MOBO"));
  EXPECT_EQ(tree().GetProperty("Motherboard Model"), "VT-Z370 Line Controller");
}

TEST_F(DemoReportTest, HubPortsShowTheOtherDevices) {
  ASSERT_TRUE(FindCamera("12345678"));
  int tries = 0;
  // Here IsPort1 is called for its side effect of stepping back one port. From port 2 the first
  // call already reaches port 1, so tries stays 0.
  while (!tree().IsPort1() && ++tries < 31) {
  }
  std::vector<std::string> titles;
  // Goes forward through the siblings from port 1. Title reads at the tree's cursor, so the cursor
  // has to follow port.
  for (pugi::xml_node port = tree().cursor(); port; port = port.next_sibling()) {
    tree().SetCursor(port);
    titles.push_back(Title());
  }
  EXPECT_EQ(titles,
            (std::vector<std::string>{"[Port1] : USB 10/100/1000 LAN", "[Port2] : Velmora Camera PE-family",
                                      "[Port3] : Ultra Fit", "[Port4] : No Device Connected"}));
}

TEST(HardwareReportOfThisMachine, IsWellFormed) {
  ProgramFolder folder(true);
  // Without a replay file and with the sysfs root at "/", the report describes the real machine.
  // Its values differ from PC to PC, so the checks below ask just for the presence of a CPU vendor
  // entry and a bus node.
  unsetenv(settings::kHwReportReplay.name);
  setenv(settings::kSysfsRoot.name, "/", 1);
  DlHardwareInfoLoader loader;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ScanToXML(loader));
  testing::internal::GetCapturedStdout();
  unsetenv(settings::kSysfsRoot.name);
  pugi::xml_document report;
  ASSERT_TRUE(report.load_file((folder.path() + "/temp/hw_arch.xml").c_str()));
  EXPECT_TRUE(report.select_node("//CPU/SubNode/Property[Entry='CPU Vendor']"));
  EXPECT_TRUE(report.select_node("//BUS/SubNode/NodeName[text()='Bus']"));
}

}  // namespace
}  // namespace ostrel
