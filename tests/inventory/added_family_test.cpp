// A family added as its profile record alone (this program links a family table with one more record,
// "PZ") is treated by that profile everywhere: the scan and the checks, the firmware update, and the
// replay of a report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/program_services.h"
#include "app/report_replay.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/hw_item_tree.h"
#include "diagnostics/issue_catalogue.h"
#include "inventory/issue_ids.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "platform/settings.h"
#include "sim/image_builder.h"
#include "sim/sim_platform.h"
#include "sim/virtual_fx3.h"
#include "support/fake_ports.h"
#include "support/program_folder.h"
#include "support/scenario_builder.h"
#include "support/server_process.h"
#include "support/update_window.h"
#include "update/update_sequence.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// A PZ camera and a PH camera (a family without supply readings or defect columns) on one USB 3.0 bus.
std::string World() {
  const std::string fx3 =
      "<fx3 version='2.10' mcu='stm32'><flash address='0x40020' bytes='00000500'/>"
      "<flash address='0x50000' bytes='0200000030010000000000007856341200'/>"
      "<flash address='0x50120' bytes='00000000'/></fx3><defects pixels='2' columns='1' rows='3'/>";
  return testing_support::ScenarioXml(
      "<hardware><pci address='0000:00:14.0' vendor='8086' device='a2af' class='0c0330' driver='xhci_hcd'>"
      "<usb bus='1' speed='5000' version='3.00'><device port='1' camera='12345678'/>"
      "<device port='2' camera='23456789'/></usb></pci></hardware>" +
      testing_support::CameraXml("12345678", "PZ013MG", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)", fx3) +
      testing_support::CameraXml("23456789", "PH025C", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", fx3, "VEL"));
}

// The <camera> element of a scenario's text that holds this serial number; empty when there is none.
std::string CameraElement(const std::string& scenario, const std::string& serial) {
  const std::size_t at = scenario.find("<param name=\"device_sn\">" + serial + "<");
  const std::size_t start = at == std::string::npos ? at : scenario.rfind("<camera>", at);
  const std::size_t end = start == std::string::npos ? start : scenario.find("</camera>", start);
  return end == std::string::npos ? std::string() : scenario.substr(start, end - start);
}

// The program's wiring of a scan cycle on a world.
class Program {
 public:
  explicit Program(const std::string& scenario) : platform_(scenario) {
    Ports ports = platform_.ports();
    ports.prompts = &prompts;
    ports.processes = &processes_;
    controller = std::make_unique<veCam_Controller>(ports, services);
    services.Attach(controller.get());
  }
  void Cycle() {
    controller->RequestScan();
    testing::internal::CaptureStdout();
    controller->RunScanCycle();
    printed = testing::internal::GetCapturedStdout();
  }
  veCam& Camera(const std::string& serial) { return *controller->FindCameraBySerial(serial); }
  // The word the simulated controller of this camera reports as its version.
  std::uint16_t ControllerWord(const std::string& serial) {
    return platform_.world().Fx3(serial)->fw_version();
  }
  bool HasIssue(int id, const std::string& serial) const { return controller->issues.HasIssue(id, serial); }

  testing_support::RecordingPrompts prompts;
  ProgramServices services;
  std::unique_ptr<veCam_Controller> controller;
  std::string printed;

 private:
  testing_support::RecordingProcesses processes_;
  sim::SimPlatform platform_;
};

class AddedFamilyTest : public testing::Test {
 protected:
  AddedFamilyTest() {
    setenv(settings::kUpdateHost.name, server_.host().c_str(), 1);
    // Its firmware, as every family's, is named by the definitions file: the demo's USB series and PZ.
    const std::string definitions = program_folder_.path() + "/tools/fw_update_tools_map.xml";
    std::ifstream in(definitions);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t series = text.find("^P[AEFGH]");
    EXPECT_NE(series, std::string::npos);
    text.replace(series, 9, "^P[AEFGHZ]");
    std::ofstream(definitions, std::ios::trunc) << text;
  }
  ~AddedFamilyTest() override { unsetenv(settings::kUpdateHost.name); }

  testing_support::ServerProcess server_{OSTREL_UPDATE_SERVER, {"--root", OSTREL_DEMO_DIR "/server"}};
  testing_support::ProgramFolder program_folder_{true};
  testing_support::TempFolder folder_;
};

// The scan finds the profile by the model's first two letters and reads and checks the camera by it: its
// controller's version in decimal digits, its supply measured and judged, its defect columns and rows.
TEST_F(AddedFamilyTest, TheScanAndTheChecksFollowTheProfile) {
  Program program(folder_.Write("world.xml", World()));
  program.Cycle();
  veCam& pz = program.Camera("12345678");
  ASSERT_NE(pz.Facts().family, nullptr);
  EXPECT_STREQ(pz.Facts().family->name, "PZ");
  EXPECT_EQ(pz.GetParam(prop::kCameraFamily), "PZ");
  EXPECT_EQ(program.ControllerWord("12345678"), 0x020A) << "the scenario's \"2.10\" in decimal digits";
  EXPECT_EQ(pz.GetParam(prop::kFirmwareCpu), "02.10");
  EXPECT_TRUE(pz.Facts().supply.has_value());
  EXPECT_NE(pz.GetParam(prop::kStandbyVolt), "");
  EXPECT_EQ(pz.GetParam(prop::kDefectColumns), "1");
  EXPECT_EQ(pz.GetParam(prop::kDefectRows), "3");

  veCam& ph = program.Camera("23456789");
  EXPECT_EQ(program.ControllerWord("23456789"), 0x0210) << "the same text in hexadecimal digits";
  EXPECT_EQ(ph.GetParam(prop::kFirmwareCpu), "02.10");
  EXPECT_FALSE(ph.Facts().supply.has_value());
  EXPECT_EQ(ph.GetParam(prop::kStandbyVolt), "");
  EXPECT_EQ(ph.GetParam(prop::kDefectColumns), "");
  EXPECT_FALSE(program.HasIssue(issue_id::kPowerNotMeasured, "23456789"));
}

// After its firmware is written the user is asked to disconnect it, until it leaves the list.
TEST_F(AddedFamilyTest, AnUpdateAsksTheUserToDisconnectTheCamera) {
  Program program(folder_.Write("world.xml", World()));
  program.Cycle();
  veCam& pz = program.Camera("12345678");
  std::vector<std::uint8_t> plain(3000, 0x5A);
  const std::vector<std::uint8_t> image = sim::MakeProtectedImage(plain);
  std::ofstream(program.controller->WorkPath("temp/fw_fpga1.img"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  testing_support::FakeWindow window;
  window.camera = &pz;
  window.listed = {pz.GetDevicePath()};
  window.listed_times = 2;
  JobList jobs;
  jobs.AddJobFromStep(testing_support::Fpga1Step(), program.prompts);
  SequenceOptions options;
  options.offline = true;
  FirmwareUpdateSequence sequence(*program.controller, program.prompts, window, jobs, options);
  testing::internal::CaptureStdout();
  const bool updated = sequence.RunFirmwareUpdate();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(updated) << printed;
  const std::vector<std::string> boxes = program.prompts.boxes();
  ASSERT_EQ(boxes.size(), 2u) << printed;
  EXPECT_EQ(
      boxes[0],
      "Firmware Update|Please disconnect the updated camera and wait until it is cleared from the device "
      "list.");
  EXPECT_EQ(window.looks, 3);
}

// A replayed report of the camera makes a world whose camera is read as the real one was, and that leaves
// the list for a while after an update, as a camera of its family does when it is unplugged.
TEST_F(AddedFamilyTest, AReplayedReportKeepsTheFamilysBehaviour) {
  const std::string report_path = folder_ / "report.xml";
  {
    Program program(folder_.Write("world.xml", World()));
    program.Cycle();
    HwItemTree tree;
    ASSERT_TRUE(tree.Rebuild(*program.controller));
    ASSERT_TRUE(DiagnosticReport(*program.controller, tree).SaveReport(report_path));
  }
  SavedReport report;
  ASSERT_EQ(ReadSavedReport(report_path, report), "");
  const std::string replayed = folder_ / "replayed";
  ASSERT_EQ(WriteReplayWorld(report, report_path, replayed), "");
  std::ifstream scenario(replayed + "/scenario.xml");
  const std::string text((std::istreambuf_iterator<char>(scenario)), std::istreambuf_iterator<char>());
  EXPECT_NE(CameraElement(text, "12345678").find("<fpga_reload away_ms=\"3000\""), std::string::npos) << text;
  EXPECT_EQ(CameraElement(text, "23456789").find("<fpga_reload"), std::string::npos) << text;

  Program program(replayed + "/scenario.xml");
  program.Cycle();
  EXPECT_EQ(program.ControllerWord("12345678"), 0x020A);
  EXPECT_EQ(program.Camera("12345678").GetParam(prop::kFirmwareCpu), "02.10");
  EXPECT_EQ(program.Camera("12345678").GetParam(prop::kDefectRows), "3");
  EXPECT_TRUE(program.Camera("12345678").Facts().supply.has_value());
}

}  // namespace
}  // namespace ostrel
