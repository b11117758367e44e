/*
 * Drives the controller through whole scan cycles against simulated cameras and checks the
 * records, issues, status texts and prompts that result. A test loads a scenario, runs a cycle,
 * and may then plug, unplug or move cameras before the next one. Records persist between cycles,
 * so the order of these steps matters to the slots and order numbers expected. The last two tests
 * cover a held camera and a running sibling program, where the controller records a request to end
 * the program and does not exit by itself.
 */
#include "inventory/ve_cam_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "inventory/controller_fixture.h"
#include "inventory/property_names.h"

namespace ostrel {
namespace {

using testing_support::CameraXml;
using testing_support::ScenarioXml;

TEST_F(ControllerTest, CycleShowsItsStatusTextsInOrderAndEndsIdle) {
  Load(CameraXml("12345678", "PE013MG", kPort3));
  const std::string printed = Cycle();
  const char* statuses[] = {"Enumerating cameras",
                            "Scanning buses",
                            "Checking data updates on server",
                            "Checking software updates on server",
                            "Diagnosing issues",
                            ""};
  // Each search starts behind the previous match, so the texts must come in this order, though
  // other output may lie between them. The empty text at the end is the idle status, whose line
  // has just two spaces before the closing dashes.
  std::size_t at = 0;
  for (const char* status : statuses) {
    const std::string line = std::string("\n------- veCam_Controller::SetStatus - ") + status + " --------\n";
    const std::size_t found = printed.find(line, at);
    // This must stop the test: adding the line's size to npos would wrap around and give the next
    // search a false start.
    ASSERT_NE(found, std::string::npos) << status;
    at = found + line.size();
  }
  EXPECT_TRUE(controller_->cycle_done());
  EXPECT_FALSE(controller_->scan_requested());
  EXPECT_EQ(controller_->GetStatus(), "");
  EXPECT_FALSE(controller_->issues.HasIssue(4001, ""));

  // Without a request nothing happens.
  testing::internal::CaptureStdout();
  controller_->RunScanCycle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ControllerTest, UnreachableServerRaisesItsIssueAndTheCycleGoesOn) {
  Load("");
  services_.server_down = true;
  const std::string printed = Cycle();
  EXPECT_TRUE(controller_->issues.HasIssue(4001, ""));
  // Only the step that needs the server's data is left out; the diagnosis still runs.
  EXPECT_EQ(printed.find("Checking software updates on server"), std::string::npos);
  EXPECT_NE(printed.find("Diagnosing issues"), std::string::npos);
  const IssueRecord issue = controller_->issues.Snapshot().at(0);
  EXPECT_EQ(issue.status, kIssueWarning);
  EXPECT_FALSE(issue.is_internal);
}

TEST_F(ControllerTest, PlugUnplugAndMoveToAnotherPort) {
  Load(CameraXml("12345678", "PE013MG", kPort3) + CameraXml("23456789", "PE013MG", kPort4));
  Cycle();
  ASSERT_EQ(InUse().size(), 2u);
  EXPECT_EQ(controller_->cameras.changed, 1);
  EXPECT_EQ(Camera("12345678").GetParam(prop::kOrderId), "0");
  EXPECT_EQ(Camera("23456789").GetParam(prop::kOrderId), "1");
  // Addresses are compared, so this checks which slot holds the record and not just that the
  // values agree.
  EXPECT_EQ(&Camera("12345678"), &controller_->GetCameraByID(0));

  world().Unplug("12345678");
  Cycle();
  ASSERT_EQ(InUse().size(), 1u);
  // Order number and slot are separate. The remaining camera goes from order 1 to 0 but stays in
  // slot 1, which is why slot 0 is free for the move below.
  EXPECT_EQ(Camera("23456789").GetParam(prop::kOrderId), "0") << "order follows the latest enumeration";
  EXPECT_EQ(controller_->GetCameraByID(0).state, kStateFree);

  // Moved to another port: a new record in the first free slot, the old one cleared, in one cycle.
  world().MoveToPort("23456789", kPort3);
  Cycle();
  ASSERT_EQ(InUse().size(), 1u);
  EXPECT_EQ(&Camera("23456789"), &controller_->GetCameraByID(0));
  EXPECT_EQ(Camera("23456789").GetLocPath(), kPort3);
  EXPECT_EQ(controller_->GetCameraByID(1).state, kStateFree);

  world().Unplug("23456789");
  Cycle();
  EXPECT_TRUE(InUse().empty()) << "no camera: every record is cleared";
}

TEST_F(ControllerTest, KnownCameraIsNotReadAgain) {
  Load(CameraXml("12345678", "PE013MG", kPort3));
  Cycle();
  // A mark set by hand: if the next cycle read the camera again, the name would go back to what
  // the camera reports.
  Camera("12345678").SetParamValue("model name", "changed by test");
  const std::string printed = Cycle();
  EXPECT_EQ(Camera("12345678").GetParam(prop::kModelName), "changed by test");
  EXPECT_EQ(printed.find("Change was made"), std::string::npos);
}

TEST_F(ControllerTest, SixtyFifthCameraIsIgnoredSilently) {
  std::string body;
  // Serial numbers run from 10000000 to 10000064. The first 64 cameras fill the records and the
  // one ending in 64 is left over.
  for (int i = 0; i < 65; ++i) {
    body += CameraXml(std::to_string(10000000 + i), "PG100M", "LOC" + std::to_string(i));
  }
  Load(body);
  const std::string printed = Cycle();
  EXPECT_EQ(InUse().size(), 64u);
  EXPECT_EQ(controller_->FindCameraBySerial("10000064"), nullptr);
  // The device count includes the camera that got no record, so it can be larger than the number
  // of records in use.
  EXPECT_EQ(controller_->device_count(), 65);
  EXPECT_EQ(printed.find("10000064"), std::string::npos);
  // Valid ids are 0 to 63; one past the end throws and does not return a spare record.
  EXPECT_THROW(controller_->GetCameraByID(64), Error);
}

TEST_F(ControllerTest, DeviceThatFailsDeviceInfoIsSkippedButCounted) {
  // Three devices: the first fails on its serial number, the second is good, and the third has
  // empty paths and so cannot be identified by its hardware path.
  Load("<camera><param name='device_sn' status='12'/></camera>" + CameraXml("12345678", "PE013MG", kPort3) +
       "<camera><param name='device_sn'>9</param><param name='device_loc_path'></param>"
       "<param name='device_inst_path'></param></camera>");
  const std::string printed = Cycle();
  EXPECT_NE(printed.find("ERROR: Error after veGetDeviceInfo(VE_PRM_DEVICE_SN) (12)\n"), std::string::npos);
  EXPECT_NE(printed.find("Device could not be enumerated via its hardware path 2\n"), std::string::npos);
  EXPECT_EQ(controller_->device_count(), 3);
  ASSERT_EQ(InUse().size(), 1u);
  // The order number is the position in the enumeration with skipped devices included, so the good
  // camera at index 1 gets 1 although it is the only record.
  EXPECT_EQ(Camera("12345678").GetParam(prop::kOrderId), "1");
  const auto debug = debug_.lines();
  // The debug channel gets the same text as standard output but without the ERROR prefix.
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Error after veGetDeviceInfo(VE_PRM_DEVICE_SN) (12)\n"),
            debug.end());
}

TEST_F(ControllerTest, RescanNeedsThreeUnequalPollsInARow) {
  Load(CameraXml("12345678", "PE013MG", kPort3));
  EXPECT_EQ(controller_->device_count(), kDeviceCountUnknown);
  Cycle();
  EXPECT_FALSE(controller_->IsScanNeeded());

  world().Unplug("12345678");
  EXPECT_FALSE(controller_->IsScanNeeded());
  EXPECT_FALSE(controller_->IsScanNeeded());
  // Two unequal polls have been counted by now. With the camera back, the next poll agrees and the
  // counting starts over, so three more unequal polls are needed after the second unplug.
  world().Plug(
      sim::LoadScenario(folder_.Write("one.xml", ScenarioXml(CameraXml("12345678", "PE013MG", kPort3))))
          .cameras.at(0));
  EXPECT_FALSE(controller_->IsScanNeeded()) << "a count that changed on two polls only";
  world().Unplug("12345678");
  EXPECT_FALSE(controller_->IsScanNeeded());
  EXPECT_FALSE(controller_->IsScanNeeded());
  EXPECT_TRUE(controller_->IsScanNeeded());
  EXPECT_TRUE(controller_->IsScanNeeded()) << "the counter is not reset by a true answer";
  // The cycle takes over the new count of 0 devices, so later polls agree with it again.
  Cycle();
  EXPECT_FALSE(controller_->IsScanNeeded());

  // The fake clock's step turns up as the scan time in the printed line, so a slow poll is tested
  // without waiting.
  clock_.step = 250;
  testing::internal::CaptureStdout();
  controller_->IsScanNeeded();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "veCam_Controller::IsScanNeeded - API devices:0 scan time:250ms\n")
      << "a slow count poll is reported";
}

TEST_F(ControllerTest, HeldCameraStopsTheProgram) {
  // The held camera comes first and a healthy one second, so the missing record of the second
  // shows that the enumeration stopped at the first.
  Load(CameraXml("12345678", "PE013MG", kPort3, "<open status='57'/>") +
       CameraXml("23456789", "PE013MG", kPort4));
  const std::string printed = Cycle();
  EXPECT_EQ(controller_->FindCameraBySerial("23456789"), nullptr) << "no further camera is read";
  EXPECT_EQ(printed.find("SetStatus - Scanning buses"), std::string::npos) << "the cycle stops";
  // Also set when the cycle is cut short, so this flag alone does not tell a full cycle from a
  // stopped one; end_requested does.
  EXPECT_TRUE(controller_->cycle_done());
  ASSERT_EQ(prompts_.boxes().size(), 1u);
  EXPECT_EQ(
      prompts_.boxes()[0],
      "Camera already opened|Some application is using the camera. Please close all applications using the "
      "camera and restart Ostrel.\nOstrel will now close.");
  EXPECT_EQ(controller_->end_requested(), ProgramEnd::kCameraHeld);
  EXPECT_EQ(processes_.exit_code, -1) << "the controller ends nothing itself";
}

TEST_F(ControllerTest, SiblingProgramStopsTheWorker) {
  Load("");
  processes_.SetNames({"bash", "veCamTool"});
  EXPECT_TRUE(controller_->IsSiblingProgramRunning());
  ASSERT_EQ(prompts_.boxes().size(), 1u);
  EXPECT_EQ(prompts_.boxes()[0],
            "Camera already opened|Please close veCamTool in order to use Ostrel.\nOstrel will now close.");

  processes_.SetNames({"veSample.exe"});
  EXPECT_TRUE(controller_->IsSiblingProgramRunning()) << "the name as listed counts too";
  // One name extends a listed name and the other is a part of one, so matching on parts of names
  // would fail here.
  processes_.SetNames({"veSampleX", "Sample"});
  EXPECT_FALSE(controller_->IsSiblingProgramRunning());
  processes_.SetNames({"veSample"});
  controller_->EnableSiblingCheck(false);
  EXPECT_FALSE(controller_->IsSiblingProgramRunning());
  // Switched on again while veSample is still in the process list, so the worker started below
  // meets a running sibling.
  controller_->EnableSiblingCheck(true);

  testing::internal::CaptureStdout();
  controller_->StartWorker();
  // The request comes from the worker's thread, so the test polls for it: at most 200 waits of 10
  // ms, about two seconds, and less once it arrives.
  for (int i = 0; i < 200 && controller_->end_requested() == ProgramEnd::kNone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  controller_->StopWorker();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(controller_->end_requested(), ProgramEnd::kSiblingRunning)
      << "the worker asks the program to end";
  EXPECT_EQ(processes_.exit_code, -1) << "and ends nothing itself";
  EXPECT_EQ(printed.find("SetStatus - Enumerating"), std::string::npos) << "no cycle ran";
}

}  // namespace
}  // namespace ostrel
