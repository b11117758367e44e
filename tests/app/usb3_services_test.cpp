// The program's wiring of the scan cycle to the direct USB3 updater: supply readings, camera reset and
// version reading through the virtual USB3 bus.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

// One simulated camera, with the controller and the services knowing each other: the controller is
// built with the services, and Attach then gives them the controller.
class Usb3ServicesTest : public testing::Test {
 protected:
  // The flash bytes are little-endian: 00000500 is the address 0x00050000, and 4E61BC00, twelve
  // bytes into that partition, is 0x00BC614E, which is 12345678. The register value 280 is 0x0118,
  // the digits of the version 01.18 that the tests expect.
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
    Ports ports = platform_.ports();
    // Only the clock is replaced in this copy of the ports; the others stay the simulated
    // platform's.
    ports.clock = &clock_;
    controller_ = std::make_unique<veCam_Controller>(ports, services_);
    services_.Attach(controller_.get());
  }

  testing_support::TempFolder folder_;
  testing_support::ProgramFolder program_folder_{true};
  sim::SimPlatform platform_;
  testing_support::FakeClock clock_;
  ProgramServices services_;
  // Declared last and so destroyed first, while the services, clock and platform it was built on
  // still exist.
  std::unique_ptr<veCam_Controller> controller_;
};

// The same camera is named in two ways: the device path holds its serial number in decimal, while
// the reset takes it as eight hexadecimal digits.
TEST_F(Usb3ServicesTest, SupplyResetAndVersionsReachTheCameraByItsIdentity) {
  const std::string path = "\\\\?\\usb#vid_2d5c&pid_0301#12345678#{00000000-0000-0000-0000-000000000000}";
  testing::internal::CaptureStdout();
  float voltage = 0;
  float current = 0;
  // The scenario's raw readings 2844 and 481 must come out as a voltage of 5.0 and a current of
  // 0.30.
  services_.OpenSupplyMeter(path)->ReadVoltages(&voltage, &current);
  EXPECT_NEAR(voltage, 5.0, 0.01);
  EXPECT_NEAR(current, 0.30, 0.01);

  std::unique_ptr<FW_Updater> updater = services_.CreateUpdater("usb3");
  ASSERT_NE(updater, nullptr);
  // The camera, its type and the firmware kind are set before the version is asked for, since the
  // call itself names none of them.
  updater->SelectCameraByPath(path);
  updater->camera_type = 1;
  updater->firmware_kind = 10;
  EXPECT_EQ(updater->GetCurrentFirmwareVersion(260), "01.18");

  // 00BC614E is 12345678 in hexadecimal; the simulated world counts the reset under the decimal
  // number.
  services_.ResetUsb3Camera("00BC614E", false);
  EXPECT_EQ(platform_.world().Fx3("12345678")->resets(), 1);
  // A serial number that matches no camera must end in an error and not reset whichever camera is
  // present.
  EXPECT_EQ(ThrownText([&] { services_.ResetUsb3Camera("99999999", false); }),
            "SelectCameraBySN - Camera not found");
  EXPECT_EQ(ThrownText([&] { services_.OpenSupplyMeter("nowhere"); }),
            "SelectCameraByPath - Camera not found");
  testing::internal::GetCapturedStdout();
}

TEST_F(Usb3ServicesTest, TheScanCycleShowsVersionsAndPowerReadFromTheController) {
  // The scan is requested first, then the cycle that carries it out is run on this thread.
  controller_->RequestScan();
  testing::internal::CaptureStdout();
  controller_->RunScanCycle();
  const std::string printed = testing::internal::GetCapturedStdout();
  veCam* camera = controller_->FindCameraBySerial("12345678");
  ASSERT_NE(camera, nullptr) << printed;
  EXPECT_EQ(camera->GetParam(prop::kFirmwareFpga), "01.18");
  EXPECT_EQ(camera->GetParam(prop::kFirmwareCpu2), "01.02");
  // The simulated readings are fixed, so standby and acquisition give the same figures. If nothing
  // was measured, value() throws and the test fails.
  EXPECT_NEAR(camera->Facts().supply.value().standby_voltage, 5.0, 0.01);
  EXPECT_NEAR(camera->Facts().supply.value().acquisition_current, 0.30, 0.01);
}

// The simulated camera library, with every start and end of an acquisition written down by the location path
// the camera was opened by.
class AcquisitionSpy : public CameraLibrary {
 public:
  // Keeps only a reference, so the library must outlive the spy.
  explicit AcquisitionSpy(CameraLibrary& library) : library_(library) {}
  int veGetNumberDevices(std::uint32_t* count) override { return library_.veGetNumberDevices(count); }
  int veGetDeviceInfo(std::uint32_t index, const char* name, char* buffer, std::uint32_t* size,
                      int* type) override {
    return library_.veGetDeviceInfo(index, name, buffer, size, type);
  }
  int veGetDeviceInfoString(std::uint32_t index, const char* name, char* buffer,
                            std::uint32_t size) override {
    return library_.veGetDeviceInfoString(index, name, buffer, size);
  }
  int veOpenDeviceBy(int selector, const char* text, VeHandle* handle) override {
    const int status = library_.veOpenDeviceBy(selector, text, handle);
    // Noted after the call, because the library fills in the handle.
    opened_[*handle] = text;
    return status;
  }
  // Opening by index gives no location path, so nothing is noted here.
  int veOpenDevice(std::uint32_t index, VeHandle* handle) override {
    return library_.veOpenDevice(index, handle);
  }
  int veCloseDevice(VeHandle handle) override {
    opened_.erase(handle);
    return library_.veCloseDevice(handle);
  }
  // Devices opened by path and not closed since; zero after a cycle means that none of them was
  // left open.
  std::size_t open_handles() const { return opened_.size(); }
  int veGetParamString(VeHandle handle, const char* name, char* buffer, std::uint32_t size) override {
    return library_.veGetParamString(handle, name, buffer, size);
  }
  int veSetParamString(VeHandle handle, const char* name, const char* text, std::uint32_t length) override {
    return library_.veSetParamString(handle, name, text, length);
  }
  int veGetParamInt(VeHandle handle, const char* name, int* value) override {
    return library_.veGetParamInt(handle, name, value);
  }
  int veSetParamInt(VeHandle handle, const char* name, int value) override {
    return library_.veSetParamInt(handle, name, value);
  }
  int veStartAcquisition(VeHandle handle) override {
    // Written before the call is passed on, so the events show the order of the calls whatever
    // status the library returns.
    events.push_back("start " + opened_[handle]);
    return library_.veStartAcquisition(handle);
  }
  int veStopAcquisition(VeHandle handle) override {
    events.push_back("stop " + opened_[handle]);
    return library_.veStopAcquisition(handle);
  }
  int veGetImage(VeHandle handle, std::uint32_t timeout_ms, VeImage* image) override {
    return library_.veGetImage(handle, timeout_ms, image);
  }

  std::vector<std::string> events;

 private:
  CameraLibrary& library_;
  std::map<VeHandle, std::string> opened_;
};

// One scan cycle of a world of cameras, its camera library watched, on the fake clock; what it printed.
struct SpiedCycle {
  // The spy wraps the platform's camera library and takes its place in the ports, so the
  // controller's camera calls pass through it. The services are held by the caller and must
  // outlive this object.
  SpiedCycle(const std::string& cameras, CycleServices& services)
      : platform(folder.Write("w.xml", testing_support::ScenarioXml(cameras))),
        spy(*platform.ports().camera) {
    Ports ports = platform.ports();
    ports.clock = &clock;
    ports.camera = &spy;
    controller = std::make_unique<veCam_Controller>(ports, services);
  }
  std::string Run() {
    controller->RequestScan();
    testing::internal::CaptureStdout();
    controller->RunScanCycle();
    return testing::internal::GetCapturedStdout();
  }

  // The order of these members matters: the platform reads a file in the folder, the spy refers to
  // the platform's library, and the controller uses them all and is destroyed first.
  testing_support::TempFolder folder;
  sim::SimPlatform platform;
  testing_support::FakeClock clock;
  AcquisitionSpy spy;
  std::unique_ptr<veCam_Controller> controller;
};

// A camera's supply is read while it acquires for 100 ms. Cameras on another USB root hub are read
// meanwhile, each hub's cameras one after another (they share its supply); the records keep the order in
// which the library lists the cameras, and every camera is measured.
TEST(SupplyReadingTest, AcquisitionsOverlapOnlyAcrossRootHubs) {
  const std::string fx3 = "<fx3 mcu='stm32' supply_reading='2844' current_reading='481'/>";
  // Both hubs end in USBROOT(0) and differ only in the PCI part before it, so cameras can be told
  // apart by hub only if the whole prefix is compared.
  const std::string hub_a = "PCIROOT(0)#PCI(1400)#USBROOT(0)";
  const std::string hub_b = "PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)";
  testing_support::ProgramFolder program_folder{true};
  ProgramServices services;
  SpiedCycle cycle(testing_support::CameraXml("11111111", "PE013MG", hub_a + "#USB(1)", fx3) +
                       testing_support::CameraXml("22222222", "PE013MG", hub_a + "#USB(2)", fx3) +
                       testing_support::CameraXml("33333333", "PE013MG", hub_b + "#USB(1)", fx3),
                   services);
  // Possible only now, as the controller is created inside SpiedCycle.
  services.Attach(cycle.controller.get());
  const std::string printed = cycle.Run();
  const AcquisitionSpy& spy = cycle.spy;
  veCam_Controller& controller = *cycle.controller;

  // The first and third cameras start together on different hubs. The second shares hub_a with the
  // first, so it starts only after the first has stopped. At 100 ms each, the three take about 200
  // ms on the clock instead of 300.
  EXPECT_EQ(spy.events, (std::vector<std::string>{"start " + hub_a + "#USB(1)", "start " + hub_b + "#USB(1)",
                                                  "stop " + hub_a + "#USB(1)", "start " + hub_a + "#USB(2)",
                                                  "stop " + hub_b + "#USB(1)", "stop " + hub_a + "#USB(2)"}));
  const char* serials[] = {"11111111", "22222222", "33333333"};
  // The third camera finished before the second, yet slot 1 must hold 22222222 and slot 2 must
  // hold 33333333.
  for (int slot = 0; slot < 3; ++slot) {
    const veCam& camera = controller.GetCameraByID(slot);
    EXPECT_EQ(camera.GetSerialNumber(), serials[slot]) << printed;
    // value_or puts default readings in place of a missing measurement instead of throwing, so the
    // remaining cameras are still checked.
    EXPECT_NEAR(camera.Facts().supply.value_or(SupplyReadings{}).acquisition_voltage, 5.0, 0.01)
        << serials[slot];
    EXPECT_NEAR(camera.Facts().supply.value_or(SupplyReadings{}).standby_current, 0.30, 0.01)
        << serials[slot];
  }
  EXPECT_EQ(printed.find("Error while measurement"), std::string::npos) << printed;
}

// A meter whose reading under acquisition fails: the camera it was read on is not left acquiring or open.
TEST(SupplyReadingTest, AFailedReadingStopsTheAcquisitionAndClosesTheCamera) {
  class FailingSecondReading : public SupplyMeter {
   public:
    void ReadVoltages(float* voltage, float* current) override {
      // The first reading, taken before the acquisition, succeeds; only the second throws, so the
      // error comes while the camera is acquiring.
      if (++readings_ == 2) {
        throw Error("Error reading MCU");
      }
      *voltage = 5.0f;
      *current = 0.3f;
    }

   private:
    int readings_ = 0;
  };
  class Services : public CycleServices {
    // Each call makes a new meter, so the count of readings starts again with every meter opened.
    std::unique_ptr<SupplyMeter> OpenSupplyMeter(const std::string&) override {
      return std::make_unique<FailingSecondReading>();
    }
  };
  Services services;
  SpiedCycle cycle(testing_support::CameraXml("11111111", "PE013MG", "USBROOT(1)#USB(1)"), services);
  const std::string printed = cycle.Run();
  const AcquisitionSpy& spy = cycle.spy;
  veCam_Controller& controller = *cycle.controller;
  // The controller catches the error within the cycle and prints it; it does not leave
  // RunScanCycle.
  EXPECT_NE(printed.find("veCam_Controller Error while measurement Error reading MCU\n"), std::string::npos);
  EXPECT_EQ(spy.events, (std::vector<std::string>{"start USBROOT(1)#USB(1)", "stop USBROOT(1)#USB(1)"}));
  EXPECT_EQ(spy.open_handles(), 0u);
  const veCam* camera = controller.FindCameraBySerial("11111111");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->GetParam(prop::kRUsbPath), "(not_measured)");
  // The first reading did succeed with 5.0 and 0.3, but the record stays empty unless both are
  // there.
  EXPECT_FALSE(camera->Facts().supply.has_value()) << "no half measurement is shown";
}

// The root hub is the path up to and including the closing parenthesis of USBROOT(n). Hubs and
// ports below it are cut off, so cameras behind an external hub count to the same root. Without a
// complete USBROOT(n) the result is empty.
TEST(SupplyReadingTest, RootHubOfALocationPath) {
  EXPECT_EQ(UsbRootHubOf("PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(1)#USB(2)"), "PCIROOT(0)#PCI(1400)#USBROOT(1)");
  EXPECT_EQ(UsbRootHubOf("USBROOT(3)#USB(2)"), "USBROOT(3)") << "as the libusb adapter names locations";
  EXPECT_EQ(UsbRootHubOf("PCIROOT(0)#PCI(0100)#PCI(0000)"), "") << "a PCI Express camera";
  EXPECT_EQ(UsbRootHubOf("USBROOT(3"), "");
}

}  // namespace
}  // namespace ostrel
