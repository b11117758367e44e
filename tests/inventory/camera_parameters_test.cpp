/*
 * Runs scan cycles over simulated cameras and checks what the controller stores, prints and raises
 * as issues when it reads them. Each test loads a scenario of camera elements and lets the
 * controller scan it, in most tests through Cycle, which hands back the printed text; the records
 * are then looked up by serial number. A camera's family, its interface and the errors planted in
 * its scenario decide which properties appear. Later tests write the user id back to a camera, and
 * the last one runs the scan on a worker thread while the test thread reads the same records.
 */
#include <gtest/gtest.h>

#include "inventory/controller_fixture.h"
#include "inventory/property_names.h"

namespace ostrel {
namespace {

using testing_support::CameraXml;

TEST_F(ControllerTest, ReadsWhatTheCameraReports) {
  Load(CameraXml(
      "12345678", "PE013MG", kPort3,
      "<param name='available_bandwidth' type='int'>3000</param><defects pixels='3' columns='0' rows='1'/>"));
  const std::string printed = Cycle();
  const veCam& camera = Camera("12345678");
  // The bandwidth is shown divided by 8: the scenario's 3000 becomes 375 MByte/s. A user id the
  // camera does not have is stored as a dash, not as an empty text.
  const std::pair<const char*, const char*> expected[] = {
      {prop::kModelName, "PE013MG"},
      {prop::kCameraFamily, "PE"},
      {prop::kInterface, "U3V"},
      {prop::kDeviceUserId, "-"},
      {prop::kDevUidMaxLen, "64"},
      {prop::kFormat, "2048x1088, max_bits_per_pix:12"},
      {prop::kProtocol, "USB3 Vision Protocol"},
      {prop::kDevicePath, "\\\\?\\usb#vid_2d5c&pid_0301#12345678#{00000000-0000-0000-0000-000000000000}"},
      {prop::kDeviceLocPath, kPort3},
      {prop::kFirmwareCpu, "2.25"},
      {prop::kFirmwareFpga, "1.18"},
      {prop::kHwRevision, "2"},
      {prop::kDeviceDriver, "1.0.12"},
      {prop::kBandwidth, "375 MByte/s"},
      {prop::kDefectPixels, "3"},
      {prop::kDefectRows, "1"},
      {prop::kCooling, "Not supported"},
      {prop::kInstanceId, "\\\\?\\usb#vid_2d5c&pid_0301#12345678#{00000000-0000-0000-0000-000000000000}"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(camera.GetParam(name), value) << name;
  }
  EXPECT_FALSE(camera.HasParam(prop::kDefectColumns)) << "a count of 0 stores nothing";
  EXPECT_EQ(camera.protocol, kProtocolU3V);
  // The numeric field keeps the undivided value; only the text property holds 375.
  EXPECT_EQ(camera.available_bandwidth, 3000);
  EXPECT_EQ(camera.state, kStateReading);
  EXPECT_EQ(camera.CopySteps().size(), 2u);
  EXPECT_EQ(controller_->issues.count(), 0u);

  // The library-wide settings made for the reading are restored, and the camera is closed again.
  VeHandle handle = 0;
  EXPECT_EQ(platform_->ports().camera->veOpenDeviceBy(kVeOpenBySerial, "12345678", &handle), kVeOk);
  // Starting from -1 means that a read which stores nothing cannot pass for the expected 0.
  int sensor_init = -1;
  platform_->ports().camera->veGetParamInt(0, "cam_sensor_init_disabled", &sensor_init);
  EXPECT_EQ(sensor_init, 0);
  EXPECT_NE(printed.find("Change was made - veCamList\n"), std::string::npos);
}

TEST_F(ControllerTest, FamilyAndCommandLineDecideWhatIsRead) {
  // Cameras 1 and 2 share the PA family and differ in interface, so their protocols show which of
  // the two decides. Camera 3 has a bandwidth to report, so its missing property comes from the
  // family and not from a failed read. Camera 4 has -3001, which no multiple of 8 matches: -3001 /
  // 8 is -375.125, stored as -375, where rounding down would give -376.
  Load(CameraXml("1", "PA013MG", "L1", "<defects pixels='4' columns='2' rows='2'/>", "VEL") +
       CameraXml("2", "PA014MG", "L2", "", "U3V") +
       CameraXml("3", "PG100M", "L3", "<param name='available_bandwidth' type='int'>3000</param>") +
       CameraXml("4", "RK009M", "L4", "<param name='available_bandwidth' type='int'>-3001</param>", "VEL"));
  Cycle();
  EXPECT_EQ(Camera("1").GetParam(prop::kProtocol), "Velmora PA Protocol");
  EXPECT_EQ(Camera("1").protocol, kProtocolOwn);
  EXPECT_EQ(Camera("1").GetParam(prop::kDefectPixels), "4");
  EXPECT_FALSE(Camera("1").HasParam(prop::kDefectColumns)) << "PA cameras report pixels only";
  EXPECT_EQ(Camera("2").protocol, kProtocolU3V) << "the interface wins over the family";
  EXPECT_FALSE(Camera("3").HasParam(prop::kBandwidth)) << "PG cameras are not measured";
  EXPECT_EQ(Camera("4").GetParam(prop::kBandwidth), "-375 MByte/s") << "division toward zero";
  EXPECT_EQ(Camera("4").protocol, kProtocolUnknown);

  controller_->SkipBandwidthMeasurement();  // -disable_bw
  // The records are cleared so that the -375 of the first cycle cannot be mistaken for a result of
  // the second.
  controller_->ClearAllCameras();
  Cycle();
  EXPECT_FALSE(Camera("4").HasParam(prop::kBandwidth));
}

TEST_F(ControllerTest, FailedReadsRaiseTheirIssues) {
  // Camera 5 fails in a single measurement and keeps the rest of its reading; camera 6 fails at
  // the string reads, which the name depends on, so the two show a partial failure and a failed
  // reading side by side.
  Load(CameraXml("5", "PE013MG", "L5") +  // no available_bandwidth: the measurement fails
       CameraXml("6", "PE013MG", "L6", "<error call='veGetParamString' status='7'/>"));
  const std::string printed = Cycle();

  EXPECT_EQ(Camera("5").GetParam(prop::kBandwidth), "Failed to measure.");
  EXPECT_NE(printed.find("ERROR: Error after veGetParamInt(VE_PRM_AVAILABLE_BANDWIDTH) (100)\n"),
            std::string::npos);
  EXPECT_TRUE(controller_->issues.HasIssue(2204, "5"));

  // The name cannot be read: issue 2003, and the record is filled from the unopened device instead,
  // with every firmware component marked out of date.
  EXPECT_NE(printed.find("ERROR: Error after veGetParamString(VE_PRM_DEVICE_NAME) (7)\n"), std::string::npos);
  EXPECT_TRUE(controller_->issues.HasIssue(2003, "6"));
  const veCam& unread = Camera("6");
  EXPECT_EQ(unread.GetParam(prop::kModelName), "PE013MG");
  EXPECT_EQ(unread.GetParam(prop::kCameraFamily), "PE");
  EXPECT_NE(unread.GetDevicePath(), "");
  // Issue 3003 is raised once per component, so it is counted for this serial number; HasIssue
  // alone could not tell one from two.
  int outdated = 0;
  for (const IssueRecord& issue : controller_->issues.Snapshot()) {
    if (issue.id == 3003 && issue.sn == "6") {
      ++outdated;
      EXPECT_TRUE(issue.param_handle == "firmware CPU" || issue.param_handle == "firmware FPGA");
    }
  }
  EXPECT_EQ(outdated, 2);
}

TEST_F(ControllerTest, FirmwareVersionsThroughUpdaters) {
  Load(CameraXml("7", "RL025C", "L7", "", "VEL") +
       "<camera><param name='device_sn'>8</param><param name='device_name'>PE1</param>"
       "<param name='device_type'>U3V</param><param name='device_loc_path'>L8</param>"
       "<param name='device_inst_path'>I8</param><param name='version_mcu1' status='106'/></camera>");
  const std::string printed = Cycle();
  EXPECT_NE(printed.find("ERROR: Failed to initialize updater object.\n"), std::string::npos);
  EXPECT_NE(printed.find("Failed to read firmware version firmware CPU\n"), std::string::npos);
  EXPECT_NE(printed.find("ERROR: Unknown updater type defined (serial)\n"), std::string::npos);
  // Status 106 is the one planted on version_mcu1 of camera 8, and it reaches the printed message
  // unchanged. That camera then has no CPU version property at all, not an empty one.
  EXPECT_NE(printed.find("ERROR: Error after veGetParamString(firmware version) (106)\n"), std::string::npos);
  EXPECT_FALSE(controller_->issues.HasIssue(2003, "7"))
      << "a version that cannot be read keeps the result true";
  EXPECT_FALSE(Camera("8").HasParam(prop::kFirmwareCpu));
}

TEST_F(ControllerTest, PowerIsMeasuredOnlyForPeCameras) {
  Load(CameraXml("9", "PE013MG", "L9") + CameraXml("10", "RK009M", "L10"));
  const std::string printed = Cycle();
  // Without a direct USB3 updater the measurement fails the way a missing updater does.
  EXPECT_NE(printed.find("veCam_Controller Error while measurement Failed to initialize updater object.\n"),
            std::string::npos);
  // A failed measurement still leaves a placeholder, so the property's presence shows that a
  // measurement was tried. The RK camera has no such property because none was attempted.
  EXPECT_EQ(Camera("9").GetParam(prop::kRUsbPath), "(not_measured)");
  EXPECT_FALSE(Camera("10").HasParam(prop::kRUsbPath));
}

TEST_F(ControllerTest, UserIdIsWrittenAndReadBack) {
  Load(CameraXml("11", "PE013MG", kPort3));
  Cycle();
  veCam& camera = Camera("11");
  EXPECT_TRUE(controller_->WriteUserId(camera, "line-3 left"));
  EXPECT_EQ(camera.GetParam(prop::kDeviceUserId), "line-3 left") << "read back from the camera";
  // Clearing and scanning again makes the value come from the simulated camera, which proves that
  // the write reached it and not just the record.
  controller_->ClearAllCameras();
  Cycle();
  EXPECT_EQ(Camera("11").GetParam(prop::kDeviceUserId), "line-3 left");

  // An emptied id is written: the next reading finds it empty, not the old one.
  EXPECT_TRUE(controller_->WriteUserId(Camera("11"), ""));
  EXPECT_EQ(Camera("11").GetParam(prop::kDeviceUserId), "-");
  controller_->ClearAllCameras();
  Cycle();
  EXPECT_EQ(Camera("11").GetParam(prop::kDeviceUserId), "-");
}

TEST_F(ControllerTest, UserIdWriteThatFailsIsNoSuccess) {
  Load(CameraXml("12", "PE013MG", kPort3, "<error call='veSetParamString' status='109'/>"));
  Cycle();
  // The capture starts after the scan, so the exact comparison below covers the output of the
  // write alone.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(controller_->WriteUserId(Camera("12"), "new"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: Error after veSetParamString(VE_PRM_DEVICE_USER_ID) (109)\n");
}

TEST_F(ControllerTest, UserIdOfAHeldCameraStopsTheProgram) {
  Load(CameraXml("13", "PE013MG", kPort3));
  Cycle();
  // The lock is set only after the scan, so the camera is read normally and it is the write that
  // meets the held device. The write then returns false, asks for the program's end and shows one
  // box.
  platform_->world().SetOpenStatus("13", kVeResourceLocked);  // another application holds it
  EXPECT_FALSE(controller_->WriteUserId(Camera("13"), "x"));
  EXPECT_EQ(controller_->end_requested(), ProgramEnd::kCameraHeld);
  EXPECT_EQ(prompts_.boxes().size(), 1u);
}

// The worker writes the records and the issue list while this thread reads them, as the window does.
// Under ThreadSanitizer this shows the sharing safe.
TEST_F(ControllerTest, WorkerAndReaderShareRecordsSafely) {
  Load(CameraXml("14", "PE013MG", kPort3) + CameraXml("15", "RL025C", kPort4, "", "VEL"));
  testing::internal::CaptureStdout();
  controller_->StartWorker();
  int cycles = 0;
  // The loop ends after three finished cycles, or after 3000 passes of at least 1 ms each, so a
  // worker that stalls fails the count below instead of hanging the test.
  for (int i = 0; i < 3000 && cycles < 3; ++i) {
    for (const veCam& camera : controller_->cameras.records) {
      if (camera.state != kStateFree) {
        // The copies and snapshots are discarded: the calls matter only as reads that overlap the
        // worker's writes.
        camera.CopyParams();
      }
    }
    controller_->issues.Snapshot();
    controller_->GetStatus();
    if (controller_->cycle_done()) {
      ++cycles;
      // Records are cleared before the next scan is requested, so each further cycle fills them
      // anew while this thread goes on reading.
      controller_->ClearAllCameras();
      controller_->RequestScan();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The worker is stopped before the capture ends, since its cycles print to the captured output.
  controller_->StopWorker();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cycles, 3);
}

}  // namespace
}  // namespace ostrel
