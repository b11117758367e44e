// The program's wiring of the scan cycle to the direct USB3 updater: supply readings, camera reset and
// version reading through the virtual USB3 bus.
#include <gtest/gtest.h>

#include "app/program_services.h"
#include "firmware/fw_updater.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "sim/sim_platform.h"
#include "sim/virtual_fx3.h"
#include "support/fake_ports.h"
#include "support/program_folder.h"
#include "support/scenario_builder.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

using testing_support::ThrownText;

// Joins the real services and controller to a simulated camera. Member order matters: the folder
// must exist before the platform reads its scenario from it, and the controller, declared last, is
// destroyed before the services, clock and platform it was built with.
class Usb3ServicesTest : public testing::Test {
 protected:
  Usb3ServicesTest()
      : platform_(folder_.Write(
            "w.xml",
            testing_support::ScenarioXml(testing_support::CameraXml(
                "12345678", "PE013MG", "LOC",
                "<fx3 mcu='stm32' supply_reading='2844' current_reading='481'>"
                "<register address='12' value='280'/>"
                // the layout table's partition address, and a partition with an older serial 12345678
                "<flash address='0x40020' bytes='00000500'/>"
                "<flash address='0x5000C' bytes='4E61BC00'/></fx3>")))) {
    // The simulated ports are kept except for the clock, which the test supplies. Controller and
    // services need each other, so the controller is built with the services first and then
    // attached to them.
    Ports ports = platform_.ports();
    ports.clock = &clock_;
    controller_ = std::make_unique<veCam_Controller>(ports, services_);
    services_.Attach(controller_.get());
  }

  testing_support::TempFolder folder_;
  testing_support::ProgramFolder program_folder_{true};
  sim::SimPlatform platform_;
  testing_support::FakeClock clock_;
  ProgramServices services_;
  std::unique_ptr<veCam_Controller> controller_;
};

TEST_F(Usb3ServicesTest, SupplyResetAndVersionsReachTheCameraByItsIdentity) {
  // The device path carries the serial number 12345678 between its # marks, which ties it to the
  // camera in the scenario.
  const std::string path = "\\\\?\\usb#vid_2d5c&pid_0301#12345678#{00000000-0000-0000-0000-000000000000}";
  testing::internal::CaptureStdout();
  float voltage = 0;
  float current = 0;
  services_.OpenSupplyMeter(path)->ReadVoltages(&voltage, &current);
  EXPECT_NEAR(voltage, 5.0, 0.01);
  EXPECT_NEAR(current, 0.30, 0.01);

  std::unique_ptr<FW_Updater> updater = services_.CreateUpdater("usb3");
  ASSERT_NE(updater, nullptr);
  updater->SelectCameraByPath(path);
  updater->camera_type = 1;
  updater->firmware_kind = 10;
  EXPECT_EQ(updater->GetCurrentFirmwareVersion(260), "01.18");

  // This call takes the serial number in hexadecimal: 0x00BC614E is 12345678, the same camera as
  // in the path above. The simulated device's reset count proves that the request reached it.
  services_.ResetUsb3Camera("00BC614E", false);
  EXPECT_EQ(platform_.world().Fx3("12345678")->resets(), 1);
  // Unknown cameras must end in an exception, whether named by serial number or by path, and the
  // text tells which lookup failed.
  EXPECT_EQ(ThrownText([&] { services_.ResetUsb3Camera("99999999", false); }),
            "SelectCameraBySN - Camera not found");
  EXPECT_EQ(ThrownText([&] { services_.OpenSupplyMeter("nowhere"); }),
            "SelectCameraByPath - Camera not found");
  testing::internal::GetCapturedStdout();
}

TEST_F(Usb3ServicesTest, TheScanCycleShowsVersionsAndPowerReadFromTheController) {
  // The scan is requested before the cycle is run. The values expected afterwards match those read
  // directly in the test above, now stored on the camera by the cycle itself.
  controller_->RequestScan();
  testing::internal::CaptureStdout();
  controller_->RunScanCycle();
  const std::string printed = testing::internal::GetCapturedStdout();
  veCam* camera = controller_->FindCameraBySerial("12345678");
  ASSERT_NE(camera, nullptr) << printed;
  EXPECT_EQ(camera->GetParam(prop::kFirmwareFpga), "01.18");
  EXPECT_EQ(camera->GetParam(prop::kFirmwareCpu2), "01.02");
  EXPECT_NEAR(camera->standby_voltage, 5.0, 0.01);
  EXPECT_NEAR(camera->acquisition_current, 0.30, 0.01);
}

}  // namespace
}  // namespace ostrel
