// The real libusb adapter against emulated USB device nodes: libusb itself enumerates, opens, claims and
// transfers, and the project's virtual FX3 answers behind each node.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/program_services.h"
#include "firmware/fw_updater_usb30.h"
#include "firmware/usb3/flash_primitives.h"
#include "firmware/usb3/usb3_device.h"
#include "firmware/usb3/vendor_request.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "platform/libusb_usb3_driver.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/usb3_protocol.h"
#include "platform/usb3_recorder.h"
#include "sim/image_builder.h"
#include "sim/scenario.h"
#include "sim/usb3_replay.h"
#include "sim/virtual_camera_library.h"
#include "sim/virtual_fx3.h"
#include "sim/world.h"
#include "support/emulated_usb.h"
#include "support/fake_ports.h"
#include "support/scenario_builder.h"
#include "support/temp_folder.h"
#include "support/update_window.h"
#include "update/update_sequence.h"

namespace ostrel {
namespace {

using sim::Fx3Fault;
using testing_support::CameraXml;
using testing_support::EmulatedUsbBus;
using testing_support::ThrownText;

constexpr std::uint16_t kControllerVendor = 0x04B4;
constexpr std::uint16_t kCameraVendor = 0x2D5C;

// The partition header with a camera's legacy serial number, as the demo's cameras carry it.
std::string WithSerial(std::uint32_t legacy, int fpga_version) {
  char words[9];
  std::snprintf(words, sizeof words, "%02x%02x%02x%02x", legacy & 0xFF, (legacy >> 8) & 0xFF,
                (legacy >> 16) & 0xFF, legacy >> 24);
  return "<fx3 mcu='stm32'><flash address='0x40020' bytes='00000500'/>"
         "<flash address='0x50000' bytes='020000003001000000000000" +
         std::string(words) +
         "'/><flash address='0x50120' bytes='00000000'/>"
         "<register address='12' value='" +
         std::to_string(fpga_version) + "'/></fx3>";
}

class LibusbEmulatedTest : public testing::Test {
 protected:
  LibusbEmulatedTest() : runtime_(folder_.path()) { setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1); }

  // Cameras 1 on port 1 and 10 on port 10, a boot-loader FX3 on port 3, and a hub of the controller's maker
  // on port 4 beside them.
  // The camera library cannot open camera 10 when `tenth_unopenable`.
  void Build(std::uint32_t cancel_delay_ms = 0, int first_claim_error = 0, bool first_kernel_driver = false,
             bool tenth_unopenable = false) {
    world_ = std::make_unique<sim::SimWorld>(sim::LoadScenario(folder_.Write(
        "usb.xml", testing_support::ScenarioXml(
                       CameraXml("00000001", "PE013MG", "L1", WithSerial(1, 259)) +
                       CameraXml("00000010", "PE013MG", "L10",
                                 WithSerial(0x10, 775) + (tenth_unopenable ? "<open status='20'/>" : ""))))));
    world_->SetClock(&clock_);
    world_->RecordTraffic();
    first_ = bus_.Add({kCameraVendor,
                       0x0300,
                       2,
                       {1},
                       5000,
                       world_->Fx3("00000001"),
                       first_claim_error,
                       first_kernel_driver,
                       cancel_delay_ms,
                       "00000001"});
    tenth_ = bus_.Add({kCameraVendor,
                       0x0300,
                       2,
                       {10},
                       5000,
                       world_->Fx3("00000010"),
                       0,
                       false,
                       cancel_delay_ms,
                       "00000010"});
    hub_ = bus_.Add({kControllerVendor, 0x6504, 2, {4}, 5000, nullptr, 0, false, 0, ""});
    driver_ = std::make_unique<LibusbUsb3Driver>(MakeLibusbApi(), kControllerVendor, kCameraVendor);
    ports_ = Usb3Ports{driver_.get(), &clock_, &debug_};
  }

  // Camera 1 opened through the adapter; its firmware answers request 0xB3 with bytes 0x5A.
  std::unique_ptr<Usb3Device> OpenFirst() {
    world_->Fx3("00000001")
        ->SetHandler(0xB3, [](const sim::Fx3Request& request, std::vector<std::uint8_t>* answer) {
          answer->assign(request.length, 0x5A);
          return true;
        });
    return OpenDeviceUSB30ByPath(ports_, "usb:[2-1]");
  }

  // A controller's ports over this bus.
  Ports ControllerPorts(Prompts& prompts) {
    Ports ports;
    ports.usb3 = driver_.get();
    ports.clock = &clock_;
    ports.debug = &debug_;
    ports.prompts = &prompts;
    return ports;
  }

  FW_Updater_USB30 Updater(std::int32_t kind) {
    FW_Updater_USB30 updater(ports_);
    updater.camera_type = 1;
    updater.firmware_kind = kind;
    updater.camera.model = "PE013MG";
    return updater;
  }

  testing_support::TempFolder folder_;
  std::string runtime_;
  testing_support::FakeClock clock_;
  testing_support::RecordingDebugOutput debug_;
  EmulatedUsbBus bus_;
  std::unique_ptr<sim::SimWorld> world_;
  std::unique_ptr<LibusbUsb3Driver> driver_;
  Usb3Ports ports_;
  int first_ = 0;
  int tenth_ = 0;
  int hub_ = 0;
};

TEST_F(LibusbEmulatedTest, EnumeratesTheCamerasWithSelfDelimitingPathsAndNeverTheHub) {
  Build();
  const std::vector<Usb3Driver::Interface> cameras =
      driver_->EnumeratePresent(Usb3InterfaceClass::kCameraDriver);
  ASSERT_EQ(cameras.size(), 2u);
  std::vector<std::string> paths = {cameras[0].device_path, cameras[1].device_path};
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"usb:[2-10]", "usb:[2-1]"}));
  EXPECT_TRUE(driver_->EnumeratePresent(Usb3InterfaceClass::kControllerDriver).empty())
      << "the controller maker's hub is no boot loader";
  EXPECT_FALSE(bus_.Touched(hub_));
}

// Selection by path and by serial number picks each camera of the two, whose paths differ by a port digit;
// the hub beside them is never opened.
TEST_F(LibusbEmulatedTest, SelectsEachCameraByPathAndBySerialNumber) {
  Build();
  testing::internal::CaptureStdout();
  FW_Updater_USB30 updater = Updater(10);
  updater.SelectCameraByPath("usb:[2-1]");
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "01.03");
  updater.SelectCameraByPath("usb:[2-10]");
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "03.07");
  updater.SelectCameraBySN("00000010");
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "03.07");
  updater.SelectCameraBySN("00000001");
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "01.03");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(bus_.Touched(hub_));
}

// A session recorded through the real adapter against the emulated nodes replays in the simulator's replay
// with the same answers: the version read by path gives the same version, and nothing differs.
TEST_F(LibusbEmulatedTest, ASessionThroughTheRealAdapterReplaysAlike) {
  Build();
  const std::string recording = folder_ / "session.jsonl";
  testing::internal::CaptureStdout();
  std::string live;
  {
    RecordingUsb3Driver recorder(*driver_, recording);
    ports_.driver = &recorder;
    FW_Updater_USB30 updater = Updater(10);
    updater.SelectCameraByPath("usb:[2-10]");
    live = updater.GetCurrentFirmwareVersion(260);
  }
  sim::ReplayUsb3Driver replay(ReadUsb3Recording(recording), *driver_);
  ports_.driver = &replay;
  FW_Updater_USB30 updater = Updater(10);
  updater.SelectCameraByPath("usb:[2-10]");
  const std::string replayed = updater.GetCurrentFirmwareVersion(260);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(live, "03.07");
  EXPECT_EQ(replayed, live);
  EXPECT_EQ(replay.difference(), "");
}

// The real adapter programs an FPGA image into the camera's flash and reads it back byte for byte.
TEST_F(LibusbEmulatedTest, ProgramsAndVerifiesTheFlash) {
  Build();
  std::vector<std::uint8_t> plain(0x3000);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  }
  const std::vector<std::uint8_t> image = sim::MakeProtectedImage(plain);
  FW_Updater_USB30 updater = Updater(10);
  updater.file_name = folder_.Write("fpga.bin", std::string(image.begin(), image.end()));
  testing::internal::CaptureStdout();
  updater.SelectCameraByPath("usb:[2-10]");
  const std::string thrown = ThrownText([&] { updater.UpdateFirmware(); });
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(thrown, "(nothing thrown)");
  const std::shared_ptr<sim::VirtualFx3> fx3 = world_->Fx3("00000010");
  const MutexLock lock(fx3->mutex());
  EXPECT_EQ(fx3->memories().flash.Read(0x60000, 0x3000), plain);
}

// A stale acknowledgement: the request fails and the endpoints are reset as the transport prescribes (the
// adapter's pipe abort cancels its own reads and sends nothing); the next request is clean.
TEST_F(LibusbEmulatedTest, RecoversFromAStaleAcknowledgement) {
  Build();
  std::unique_ptr<Usb3Device> device = OpenFirst();
  ASSERT_NE(device, nullptr);
  const std::shared_ptr<sim::VirtualFx3> fx3 = world_->Fx3("00000001");
  fx3->ClearRecords();
  fx3->InjectFault({Fx3Fault::kStaleId, 1, 0});
  std::uint8_t data[2] = {};
  EXPECT_EQ(u3VrReqBulk(*device, 0xB3, 0, 0, data, 2, false, true), 1);
  std::vector<std::string> pipe;
  for (const std::string& event : fx3->Events()) {
    if (event.rfind("reset", 0) == 0 || event == "port reset") {
      pipe.push_back(event);
    }
  }
  EXPECT_EQ(pipe, (std::vector<std::string>{"reset 0x81", "reset 0x02", "reset 0x82", "port reset"}));
  EXPECT_EQ(u3VrReqBulk(*device, 0xB3, 0, 0, data, 2, false, true), 0) << "the next request is clean";
  EXPECT_EQ(data[0], 0x5A);
}

// The device's faults end the requests through the real adapter as they do on the simulator: pending
// acknowledgements are waited for, a stalled request and a device gone mid-transfer fail.
TEST_F(LibusbEmulatedTest, DeviceFaultsEndTheRequests) {
  Build();
  std::unique_ptr<Usb3Device> device = OpenFirst();
  ASSERT_NE(device, nullptr);
  const std::shared_ptr<sim::VirtualFx3> fx3 = world_->Fx3("00000001");
  std::uint8_t data[2] = {};
  fx3->InjectFault({Fx3Fault::kPending, 3, 5});
  EXPECT_EQ(u3VrReqBulk(*device, 0xB3, 0, 0, data, 2, false, true), 0) << "three pending, then the answer";
  EXPECT_EQ(data[1], 0x5A);

  fx3->SetHandler(0xEE, [](const sim::Fx3Request&, std::vector<std::uint8_t>*) { return false; });
  device->bulk_commands = false;
  EXPECT_EQ(VendorRequest(*device, 0xEE, 0, 0, data, 2, false, true), 1) << "a request the device stalls";
  EXPECT_EQ(VendorRequest(*device, 0xB3, 0, 0, data, 2, false, true), 0) << "endpoint 0 works on";
  device->bulk_commands = true;

  fx3->InjectFault({Fx3Fault::kDisconnect, 1, 0});
  EXPECT_EQ(u3VrReqBulk(*device, 0xB3, 0, 0, data, 2, false, true), 1);
  EXPECT_EQ(u3VrReqBulk(*device, 0xB3, 0, 0, data, 2, false, true), 1) << "the camera stays gone";
}

// A camera whose interface another program has claimed cannot be opened: the serial number search passes
// over it and finds the other camera.
TEST_F(LibusbEmulatedTest, ACameraClaimedElsewhereIsPassedOver) {
  Build(0, EBUSY);
  testing::internal::CaptureStdout();
  EXPECT_EQ(OpenDeviceUSB30ByPath(ports_, "usb:[2-1]"), nullptr);
  FW_Updater_USB30 updater = Updater(10);
  updater.SelectCameraBySN("00000010");
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "03.07");
  EXPECT_EQ(ThrownText([&] { updater.SelectCameraBySN("00000001"); }), "SelectCameraBySN - Camera not found");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("libusb: cannot open usb:[2-1] (error -6)\n"), std::string::npos) << printed;
}

// The camera's lock is its device node: every program of every user that may use the camera opens the same
// object, and a user who may not open the node cannot take the lock either.
TEST_F(LibusbEmulatedTest, TheCamerasLockIsItsDeviceNode) {
  Build();
  const int first = driver_->OpenLock("usb:[2-1]");
  const int second = driver_->OpenLock("usb:[2-1]");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(flock(first, LOCK_EX | LOCK_NB), 0);
  EXPECT_NE(flock(second, LOCK_EX | LOCK_NB), 0) << "another opener of the node waits";
  close(first);
  EXPECT_EQ(flock(second, LOCK_EX | LOCK_NB), 0);
  close(second);
  EXPECT_LT(driver_->OpenLock("usb:[2-7]"), 0);
  EXPECT_EQ(errno, ENODEV);
  bus_.DenyAccess(tenth_);
  testing_support::NoAccessOverride as_a_user;
  EXPECT_LT(driver_->OpenLock("usb:[2-10]"), 0);
}

// The adapter's access check tells a node this user may not open from one another program has claimed.
TEST_F(LibusbEmulatedTest, TheAccessCheckTellsADeniedNodeFromAClaimedDevice) {
  Build(0, EBUSY);
  bus_.DenyAccess(tenth_);
  testing_support::NoAccessOverride as_a_user;
  EXPECT_EQ(driver_->CheckAccess("2-10"), EACCES);
  EXPECT_EQ(driver_->CheckAccess("2-1"), EBUSY);
  EXPECT_EQ(driver_->CheckAccess("2-7"), ENODEV);
}

// A kernel driver bound to the camera's interface is detached by the claim, and the camera answers.
TEST_F(LibusbEmulatedTest, AKernelDriverIsDetachedToClaimTheCamera) {
  Build(0, 0, true);
  testing::internal::CaptureStdout();
  FW_Updater_USB30 updater = Updater(10);
  updater.SelectCameraByPath("usb:[2-1]");
  EXPECT_EQ(updater.GetCurrentFirmwareVersion(260), "01.03");
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(bus_.Detached(first_));
  EXPECT_FALSE(bus_.Detached(tenth_));
}

// An acknowledgement that never comes: the read is cancelled, and the cancel takes longer than the adapter
// waits for it (as xHCI may). The late completion must find its buffer alive (AddressSanitizer watches).
TEST_F(LibusbEmulatedTest, ALateCancelledReadWritesIntoNoFreedMemory) {
  Build(1500);
  std::unique_ptr<Usb3Device> device = OpenDeviceUSB30ByPath(ports_, "usb:[2-1]");
  ASSERT_NE(device, nullptr);
  const std::shared_ptr<sim::VirtualFx3> fx3 = world_->Fx3("00000001");
  fx3->InjectFault({Fx3Fault::kTimeout, 1, 0});
  std::uint8_t data[2] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(u3VrReqBulk(*device, 0xB3, 0, 0, data, 2, false, true), 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("libusb: a cancelled read did not come back\n"), std::string::npos) << printed;
  EXPECT_EQ(bus_.LateCancels(first_), 1);
  // Later requests run libusb's events, which reap the late read once it comes back.
  for (int i = 0; i < 30 && bus_.LateCancels(first_) > 0; ++i) {
    usleep(100000);
    u3VrReqBulk(*device, 0x90, 0, 0, data, 2, false, true);
  }
  EXPECT_EQ(bus_.LateCancels(first_), 0) << "the late read came back and was freed";
}

// The emergency firmware's first phase through the real adapter: the boot loader (04b4:00f3) gets the
// image in RAM writes and the start as a request without a data stage, as the FX3's boot loader wants it.
TEST_F(LibusbEmulatedTest, TheBootLoaderStartsAnImageByARequestWithoutData) {
  world_ = std::make_unique<sim::SimWorld>(sim::LoadScenario(folder_.Write(
      "boot.xml",
      testing_support::ScenarioXml(CameraXml("00000003", "PE013MG", "L3", "<fx3 boot='loader'/>")))));
  world_->SetClock(&clock_);
  world_->RecordTraffic();
  const std::shared_ptr<sim::VirtualFx3> fx3 = world_->Fx3("00000003");
  ASSERT_TRUE(fx3->in_boot_loader());
  const int boot = bus_.Add({kControllerVendor, 0x00F3, 2, {3}, 5000, fx3, 0, false, 0, ""});
  driver_ = std::make_unique<LibusbUsb3Driver>(MakeLibusbApi(), kControllerVendor, kCameraVendor);
  ports_ = Usb3Ports{driver_.get(), &clock_, &debug_};
  std::unique_ptr<Usb3Device> device = OpenDeviceUSB30ByPath(ports_, "usb:[2-3]");
  ASSERT_NE(device, nullptr);
  device->bulk_commands = false;
  fx3->ClearRecords();

  const std::vector<std::uint8_t> image = sim::MakeStampedImage(0x800, 0x0231, true);
  ASSERT_EQ(LoadFW_From_Buffer(*device, image.data(), static_cast<std::uint32_t>(image.size())), 0);
  const std::vector<sim::Fx3Request> requests = fx3->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().request, usb3::request::kRamWrite);
  EXPECT_EQ(requests.back().wire_size, 0u) << "no data stage";
  for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
    EXPECT_GT(requests[i].data.size(), 1u) << "every other request writes RAM";
  }
  EXPECT_NE(fx3->started_at(), 0u);
  EXPECT_FALSE(fx3->in_boot_loader());
  EXPECT_EQ(fx3->fw_version(), 0x0231) << "the started image runs";
  EXPECT_TRUE(bus_.Touched(boot));
}

// The forced programming of an FPGA image from a file, as the unattended run does it, through the real
// adapter: the update sequence finds the camera by its serial number, programs and verifies the image, and
// resets the camera by a port reset.
TEST_F(LibusbEmulatedTest, ForcedFpgaProgrammingFromAFile) {
  Build();
  std::vector<std::uint8_t> plain(0x2000);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  const std::vector<std::uint8_t> image = sim::MakeProtectedImage(plain);
  const std::string file = folder_.Write("fpga.img", std::string(image.begin(), image.end()));
  testing_support::RecordingPrompts prompts;
  Ports ports = ControllerPorts(prompts);
  ProgramServices services;
  veCam_Controller controller(ports, services);
  services.Attach(&controller);
  veCam& camera = controller.GetCameraByID(0);
  camera.SetSerialNumber("00000010");
  camera.SetFamily("PE");
  camera.SetParamValue(prop::kInstanceId, "usb:[2-10]");
  camera.state = kStateDiagnosedWithIssues;
  testing_support::FakeWindow window;
  window.camera = &camera;
  window.from_command_line = true;
  JobList jobs;
  jobs.AddJobFromStep(testing_support::Fpga1Step(), prompts);
  FirmwareKindList files;
  files.SetFWFileName(10, file);
  SequenceOptions options;
  options.offline = true;
  options.files = &files;
  FirmwareUpdateSequence sequence(controller, prompts, window, jobs, options);
  testing::internal::CaptureStdout();
  const bool updated = sequence.RunFirmwareUpdate();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(updated) << printed;
  EXPECT_EQ(window.progress.statuses.back(), "Updated OK. Reset ok");
  const std::shared_ptr<sim::VirtualFx3> fx3 = world_->Fx3("00000010");
  EXPECT_EQ(fx3->resets(), 1);
  {
    const MutexLock lock(fx3->mutex());
    EXPECT_EQ(fx3->memories().flash.Read(0x60000, 0x2000), plain);
  }
  EXPECT_FALSE(bus_.Touched(hub_));
  EXPECT_EQ(world_->Fx3("00000001")->resets(), 0) << "the other camera is left alone";
}

// The scan cycle without the bus scan and the server; each camera's firmware has one step.
class OfflineServices : public ProgramServices {
 public:
  bool ScanBuses() override { return false; }
  void GetDataFromServer() override {}
  void LoadSoftwareData() override {}
  void ParseFirmwareDefinitions(veCam& camera) override { camera.SetSteps({testing_support::Fpga1Step()}); }
};

struct AccessCase {
  const char* name;
  bool denied;                             // camera 10's node is one this user may not open
  std::vector<int> of_tenth;               // the issues of camera 10 after the first cycle
  bool access_in_read_failure;             // the failed read's issue names the node
  std::vector<int> of_tenth_when_allowed;  // after a second cycle with access
};

class LibusbAccessScanTest : public LibusbEmulatedTest, public testing::WithParamInterface<AccessCase> {};

// A camera whose node this user may not open cannot be read by the camera library either. The scan cycle
// then says why (2701, named in the failed read's 2003 too) instead of calling its firmware out of date;
// a camera that fails to open for another reason keeps the out-of-date issue.
TEST_P(LibusbAccessScanTest, ACameraThisUserMayNotOpenIsNotCalledOutOfDate) {
  unsetenv(settings::kSysfsRoot.name);  // umockdev's /sys
  Build(0, 0, false, true);
  if (GetParam().denied) {
    bus_.DenyAccess(tenth_);
  }
  sim::VirtualCameraLibrary library(*world_);
  MemoryRegistry registry;
  testing_support::RecordingPrompts prompts;
  testing_support::RecordingProcesses processes;
  Ports ports = ControllerPorts(prompts);
  ports.camera = &library;
  ports.processes = &processes;
  ports.registry = &registry;
  OfflineServices services;
  veCam_Controller controller(ports, services);
  services.Attach(&controller);
  const auto cycle = [&] {
    controller.RequestScan();
    testing::internal::CaptureStdout();
    controller.RunScanCycle();
    testing::internal::GetCapturedStdout();
  };
  std::vector<int> ids;
  std::string read_failure;
  const auto issues_of_tenth = [&] {
    ids.clear();
    for (const IssueRecord& issue : controller.issues.Snapshot()) {
      if (issue.sn == "00000010") {
        ids.push_back(issue.id);
        read_failure = issue.id == 2003 ? issue.details.str() : read_failure;
      }
    }
    return ids;
  };
  {
    const testing_support::NoAccessOverride as_a_user;
    cycle();
  }
  EXPECT_EQ(issues_of_tenth(), GetParam().of_tenth);
  const std::string denied =
      "The camera's USB device node /dev/bus/usb/002/003 (USB 2-10) cannot be opened by this user: "
      "permission "
      "denied";
  EXPECT_EQ(read_failure, GetParam().access_in_read_failure ? denied : "");
  const veCam* tenth = controller.FindCameraBySerial("00000010");
  ASSERT_NE(tenth, nullptr);
  EXPECT_EQ(tenth->GetParam(prop::kHostSetup), GetParam().access_in_read_failure ? denied : "");

  // Access given (here: root again): the next cycle reads a denied camera afresh, which now fails for the
  // library's own reason; a camera read before is not read again.
  read_failure.clear();
  cycle();
  EXPECT_EQ(issues_of_tenth(), GetParam().of_tenth_when_allowed);
  EXPECT_EQ(read_failure, "");
  EXPECT_EQ(controller.FindCameraBySerial("00000010")->GetParam(prop::kHostSetup), "");
}

INSTANTIATE_TEST_SUITE_P(Nodes, LibusbAccessScanTest,
                         testing::Values(AccessCase{"Denied", true, {2003, 2701}, true, {2003, 3003}},
                                         AccessCase{"OpenFailsOtherwise", false, {2003, 3003}, false, {}}),
                         [](const testing::TestParamInfo<AccessCase>& param) { return param.param.name; });

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  if (!ostrel::testing_support::RunUnderUmockdev(argc, argv)) {
    std::fprintf(stderr, "libusb_emulated_tests: umockdev's preload library could not be started\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
