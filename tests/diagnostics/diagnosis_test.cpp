// The diagnosis rules as tables of cases, one table per rule family (USB chain, PCI Express, host facts,
// parameter checks) over one controller fixture; its length is the number of rules, each checked with its
// exact issues.
#include "diagnostics/diagnosis.h"

#include <gtest/gtest.h>

#include "inventory/controller_fixture.h"
#include "inventory/property_names.h"
#include "support/report_builder.h"

namespace ostrel {
namespace {

using testing_support::Node;
using testing_support::Prop;
using testing_support::Report;

// A USB camera's surroundings in a handmade report, with knobs for every check.
struct UsbWorld {
  // With bridge false the controller sits at the top of the report, and bridge_version then has no
  // effect.
  bool bridge = true;
  // An empty string leaves the Version property out of the report instead of writing an empty one.
  // speed, driver and usb_version work the same way, which lets a case tell a missing fact from a
  // bad one.
  std::string bridge_version = "2.0";
  std::string controller_class = "USB xHCI Controller";
  std::string hardware_id = "PCI\\VEN_8086&DEV_A2AF&SUBSYS_00000000&REV_00";
  std::string speed = "8.0 GT/s";
  std::string driver = "1.0.10.255";
  std::string usb_version = "3.00";
  std::string camera_title = "[Port1] : Velmora Camera PH-family";
  // Ready-made nodes placed beside the camera's port under the same hub. Replacing the string
  // replaces the empty Port2 as well.
  std::string other_ports = Node("[Port2] : No Device Connected");
  int hubs = 0;  // external hubs between the root hub and the camera
  std::string root_title = "USB Root Hub (USB 3.0)";
  bool outer_controller = false;

  // Builds the report from the inside out: the ports first, then the hubs, the controller, an
  // optional outer controller and the bridge. Each step wraps the text made so far, so the order
  // of the steps decides the nesting.
  std::string Xml() const {
    // LOC-CAM is also the location path that UsbCamera() puts in the camera record. The two must
    // stay equal, or the camera's node cannot be found by its path.
    std::string ports =
        Node(camera_title, Prop("Location Path", "LOC-CAM") +
                               (usb_version.empty() ? "" : Prop("USB Version Supported", usb_version))) +
        other_ports;
    // Each pass wraps the camera's port and its neighbours together, so the neighbours stay on the
    // camera's own hub. With hubs = 2 the camera lies under the root hub and two external hubs,
    // the three levels that raise 2306.
    for (int i = 0; i < hubs; ++i) {
      ports = Node("[Port1] : USB 3.0 Hub", Prop("Device Name", "Hub") + ports);
    }
    std::string controller =
        Node("USB 3.1 xHCI",
             Prop("Device Class", controller_class) + Prop("Device Name", "Intel USB 3.1 xHCI") +
                 Prop("Hardware ID", hardware_id) + (speed.empty() ? "" : Prop("Current Link Speed", speed)) +
                 (driver.empty() ? "" : Prop("Driver Version", driver)) +
                 Node(root_title, Prop("Device Name", "USB Root Hub") + ports));
    // This comes before the bridge is added, so the bridge still encloses both controllers and the
    // bridge check has the same node to look at.
    if (outer_controller) {
      controller = Node("Outer", Prop("Device Class", "USB EHCI Controller") + controller);
    }
    if (bridge) {
      controller = Node("PCI Express Root Port",
                        Prop("Device Class", "PCI-to-PCI Bridge") +
                            (bridge_version.empty() ? "" : Prop("Version", bridge_version)) + controller);
    }
    return Report(controller);
  }
};

// Common ground for the rule tables: a camera record in slot 0, a report loaded into the hardware
// tree, and the raised issues as text. Issues pile up in the controller, so a test that diagnoses
// twice clears them in between when it compares the full list again.
class DiagnosisTest : public ControllerTest {
 protected:
  void SetUp() override { Load(""); }

  // A camera record in slot 0 as the parameter reading leaves it.
  veCam& UsbCamera(const std::string& family = "PH") {
    // Slot 0 is written on each call, so a second call refills the same record and references from
    // an earlier call still point to it.
    veCam& camera = controller_->GetCameraByID(0);
    camera.SetSerialNumber("12345678");
    camera.SetParamValue(prop::kModelName, family + "025C");
    camera.SetFamily(family);
    camera.SetParamValue(prop::kDeviceLocPath, "LOC-CAM");
    camera.SetParamValue(prop::kInstanceId, "\\\\?\\usb#vid_2d5c&pid_0301#12345678#{0}");
    // New enough to raise no issue; 1.0.9 in the same place raises 3010.
    camera.SetParamValue(prop::kDeviceDriver, "1.0.12");
    camera.protocol = kProtocolOwn;
    camera.state = kStateReading;
    return camera;
  }

  // ASSERT_TRUE returns from this helper alone: a failed load marks the test as failed, but the
  // caller goes on. Each call writes to the same file name.
  void LoadReport(const std::string& xml) {
    ASSERT_TRUE(controller_->hardware_tree.OpenReportFile(folder_.Write("hw_arch.xml", xml)));
  }

  // The issues raised, one line each: "id status public|internal param|details".
  std::vector<std::string> Issues() const {
    // Lines keep the order of the snapshot, so comparing whole vectors checks the order and number
    // of issues as well as their content. A public issue 2104 of status 2 on the bus speed begins
    // "2104 2 public current bus speed|".
    std::vector<std::string> lines;
    for (const IssueRecord& issue : controller_->issues.Snapshot()) {
      lines.push_back(std::to_string(issue.id) + " " + std::to_string(issue.status) +
                      (issue.is_internal ? " internal " : " public ") + issue.param_handle.str() + "|" +
                      issue.details.str());
    }
    return lines;
  }

  // Fills the record first, then loads the report and runs the checks. The text printed on the way
  // is dropped. Issues left from an earlier call are returned too unless the test has cleared
  // them.
  std::vector<std::string> DiagnoseUsb(const UsbWorld& world, const std::string& family = "PH") {
    veCam& camera = UsbCamera(family);
    LoadReport(world.Xml());
    // Google Test allows one stdout capture at a time, so each capture has to be ended by
    // GetCapturedStdout() before another starts.
    testing::internal::CaptureStdout();
    diagnose_USB_camera(DiagnosisContextOf(*controller_), camera);
    testing::internal::GetCapturedStdout();
    return Issues();
  }
};

// The baseline for the table below: since the unchanged world raises nothing, whatever a case
// reports comes from the knob it turned.
TEST_F(DiagnosisTest, UsbCameraThatPassesEveryCheck) {
  EXPECT_EQ(DiagnoseUsb(UsbWorld{}), std::vector<std::string>{});
  const veCam& camera = controller_->GetCameraByID(0);
  // Facts copied from the report to the camera: version "3.00" is shown as "USB 3.0", and the host
  // controller takes the node's Device Name, not its title "USB 3.1 xHCI".
  EXPECT_EQ(camera.GetParam(prop::kInterface), "USB 3.0");
  EXPECT_EQ(camera.GetParam(prop::kHostController), "Intel USB 3.1 xHCI");
  EXPECT_EQ(camera.GetParam(prop::kControllerDriver), "1.0.10.255");
  EXPECT_EQ(camera.GetParam(prop::kHdr), "Not supported");
  for (const char* verified :
       {prop::kPciBusGen, prop::kCurrentBusSpeed, prop::kHostController, prop::kControllerDriver}) {
    EXPECT_TRUE(camera.IsParamVerified(verified)) << verified;
  }
}

// One rule: a change to the passing world and the exact issues it must cause, in order. The name
// becomes part of the test's name, so it has to be unique and made of letters and digits.
struct UsbCase {
  const char* name;
  std::function<void(UsbWorld&)> change;
  std::vector<std::string> issues;
};

// Adds the case parameter to the fixture, so the table can use DiagnoseUsb() and the camera record
// unchanged.
class UsbCheckTest : public DiagnosisTest, public testing::WithParamInterface<UsbCase> {};

TEST_P(UsbCheckTest, RaisesExactlyItsIssues) {
  UsbWorld world;
  GetParam().change(world);
  EXPECT_EQ(DiagnoseUsb(world), GetParam().issues);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, UsbCheckTest,
    testing::Values(
        UsbCase{
            "OldPciBus", [](UsbWorld& w) { w.bridge_version = "1.0"; }, {"2102 3 public |Bus version: 1.0"}},
        UsbCase{"BridgeWithoutVersion", [](UsbWorld& w) { w.bridge_version = ""; }, {"2103 3 internal |"}},
        UsbCase{"NoBridgeIsFine", [](UsbWorld& w) { w.bridge = false; }, {}},
        UsbCase{"NoController", [](UsbWorld& w) { w.controller_class = "Hub"; }, {"2053 3 internal |"}},
        UsbCase{"EhciController", [](UsbWorld& w) { w.controller_class = "USB EHCI Controller"; }, {}},
        UsbCase{"SlowBus",
                [](UsbWorld& w) { w.speed = "2.5 GT/s"; },
                {"2104 2 public current bus speed|Minimum required bus speed is 4 Gb/s"}},
        UsbCase{"BusAtExactly4",
                [](UsbWorld& w) { w.speed = "4.0 GT/s"; },
                {"2104 2 public current bus speed|Minimum required bus speed is 4 Gb/s"}},
        UsbCase{"NoBusSpeedSkipsTheCheck", [](UsbWorld& w) { w.speed = ""; }, {}},
        UsbCase{"UnsupportedController",
                [](UsbWorld& w) { w.hardware_id = "PCI\\VEN_1234&DEV_0001"; },
                {"2301 2 public host controller|"}},
        UsbCase{"OldIntelDriver",
                [](UsbWorld& w) { w.driver = "1.0.10.254"; },
                {"2302 2 public controller driver|"}},
        UsbCase{"NoDriverVersionSkipsTheCheck", [](UsbWorld& w) { w.driver = ""; }, {}},
        UsbCase{"RenesasOnOtherWindows",
                [](UsbWorld& w) {
                  // The same controller and driver raise 2302 in
                  // RenesasNeedsANewerDriverOnWindows62, so the system version alone makes the
                  // difference.
                  w.hardware_id = "PCI\\VEN_1B73&DEV_1100";
                  w.driver = "3.5.24.0";
                },
                {}},
        UsbCase{"CascadedControllers", [](UsbWorld& w) { w.outer_controller = true; }, {"2305 2 public |"}},
        UsbCase{"OneHub", [](UsbWorld& w) { w.hubs = 1; }, {}},
        UsbCase{"NoHubAbove", [](UsbWorld& w) { w.root_title = "Port group"; }, {"2054 3 internal |"}},
        UsbCase{"ThreeHubLevels", [](UsbWorld& w) { w.hubs = 2; }, {"2306 2 public |"}},
        UsbCase{"OtherDeviceOnTheHub",
                [](UsbWorld& w) {
                  // The free Port2 is kept to show that an unconnected port does not count as
                  // another device; the mouse on Port3 does.
                  w.other_ports = Node("[Port2] : No Device Connected") + Node("[Port3] : USB Mouse");
                },
                {"2308 3 public |"}},
        UsbCase{"SecondCameraOnTheHub",
                [](UsbWorld& w) { w.other_ports = Node("[Port2] : Velmora Camera PE-family"); },
                {"2307 3 public |"}},
        UsbCase{"CameraNotNamedOnItsPort",
                [](UsbWorld& w) { w.camera_title = "[Port1] : USB Device"; },
                {"2055 3 internal |", "2308 3 public |"}},
        UsbCase{"Usb2CameraSkipsTheControllerChecks",
                [](UsbWorld& w) {
                  // The next two values raise 2053 and 2102 for a USB 3 camera. The empty result
                  // shows that neither check runs for USB 2.
                  w.usb_version = "2.00";
                  w.controller_class = "Hub";
                  w.bridge_version = "1.0";
                },
                {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(DiagnosisTest, Usb2AndMissingVersionProperty) {
  UsbWorld usb2;
  usb2.usb_version = "2.00";
  DiagnoseUsb(usb2);
  EXPECT_EQ(controller_->GetCameraByID(0).GetParam(prop::kInterface), "USB 2.0");
  EXPECT_FALSE(controller_->GetCameraByID(0).HasParam(prop::kHostController));

  // The record is used again. It has just been shown to hold no host controller, so the one found
  // after the second run must have been written by that run.
  controller_->issues.Clear();
  UsbWorld unknown;
  // Leaves the property out altogether. A camera of unknown version goes through the controller
  // checks instead of skipping them.
  unknown.usb_version = "";
  DiagnoseUsb(unknown);
  EXPECT_TRUE(controller_->GetCameraByID(0).HasParam(prop::kHostController)) << "treated as USB 3";
}

TEST_F(DiagnosisTest, RenesasNeedsANewerDriverOnWindows62) {
  // Reports Windows 6.2 whatever the machine running the test; returning true tells the caller
  // that the version was read.
  struct Windows62 : OsVersionSource {
    bool ReadVersion(OsVersion* version) override {
      version->major = 6;
      version->minor = 2;
      return true;
    }
  } windows;
  // Takes the fixture's ports and swaps just the version source. The ports are handed over in the
  // constructor, so a new controller is built, and this must happen before DiagnoseUsb() fills the
  // camera record.
  Ports ports = platform_->ports();
  ports.os_version = &windows;
  controller_ = std::make_unique<veCam_Controller>(ports, services_);
  UsbWorld world;
  world.hardware_id = "PCI\\VEN_1B73&DEV_1100";
  world.driver = "3.5.24.0";
  EXPECT_EQ(DiagnoseUsb(world), std::vector<std::string>{"2302 2 public controller driver|"});
}

TEST_F(DiagnosisTest, CameraDriverAndMissingNode) {
  veCam& camera = UsbCamera();
  // As text "1.0.9" would sort after "1.0.10"; compared number by number it is the older driver.
  camera.SetParamValue(prop::kDeviceDriver, "1.0.9");
  LoadReport(UsbWorld{}.Xml());
  testing::internal::CaptureStdout();
  diagnose_USB_camera(DiagnosisContextOf(*controller_), camera);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Issues(), std::vector<std::string>{"3010 2 public device driver|1.0.9"});

  controller_->issues.Clear();
  // The second half starts from a refilled record with the good driver 1.0.12, so 3010 cannot come
  // back and hide the missing node. The report loaded above stays in use.
  camera.ClearParams();
  UsbCamera();
  // This path occurs nowhere in the report, whose camera node still has LOC-CAM.
  camera.SetParamValue(prop::kDeviceLocPath, "ELSEWHERE");
  camera.SetParamValue(prop::kInstanceId, "\\\\?\\usb#vid_2d5c&pid_0301#99#{0}");
  testing::internal::CaptureStdout();
  diagnose_USB_camera(DiagnosisContextOf(*controller_), camera);
  // Kept this time, because the message naming the serial number and the instance ID is part of
  // what is checked.
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Issues(), std::vector<std::string>{"2052 3 internal |\\\\?\\usb#vid_2d5c&pid_0301#99#{0}"});
  // Without a node there is no USB version to read, so the interface is given as "N/A" rather than
  // left out.
  EXPECT_EQ(camera.GetParam(prop::kInterface), "N/A");
  EXPECT_NE(printed.find("diagnose_USB_camera - Camera 12345678 instance ID "
                         "\\\\?\\usb#vid_2d5c&pid_0301#99#{0} was not found!\n"),
            std::string::npos);
}

TEST_F(DiagnosisTest, CameraWithoutDriverParameter) {
  veCam& camera = UsbCamera();
  // Clearing is how the driver parameter is made to be missing. The identity and the location path
  // are then put back by hand, so that the camera can still be matched to its node.
  camera.ClearParams();
  camera.SetSerialNumber("12345678");
  camera.SetFamily("PH");
  camera.SetParamValue(prop::kDeviceLocPath, "LOC-CAM");
  camera.SetParamValue(prop::kInstanceId, "x");
  LoadReport(UsbWorld{}.Xml());
  testing::internal::CaptureStdout();
  diagnose_USB_camera(DiagnosisContextOf(*controller_), camera);
  testing::internal::GetCapturedStdout();
  // A missing driver is judged like a version that is too old, and the details stay empty. at(0)
  // throws on an empty list, which fails the test instead of reading past the end.
  EXPECT_EQ(Issues().at(0), "3010 2 public device driver|");
}

// Two supply readings and the cable resistance they should give. The expected figures are the
// voltage drop over the rise in current: for LongCable (4.9 - 4.7) / (0.5 - 0.2) = 0.667 Ohm, for
// LowUnderLoad (4.7 - 4.39) / (1.2 - 0.2) = 0.310 Ohm.
struct PowerCase {
  const char* name;
  float standby_voltage, standby_current, acquisition_voltage, acquisition_current;
  std::vector<std::string> issues;
  const char* resistance;
};

class PowerTest : public DiagnosisTest, public testing::WithParamInterface<PowerCase> {};

TEST_P(PowerTest, JudgesSupplyAndCable) {
  // The world and the rest of the record pass their checks, so the issues compared below come from
  // the supply alone.
  veCam& camera = UsbCamera("PE");
  camera.SetSupply({.standby_voltage = GetParam().standby_voltage,
                    .standby_current = GetParam().standby_current,
                    .acquisition_voltage = GetParam().acquisition_voltage,
                    .acquisition_current = GetParam().acquisition_current});
  LoadReport(UsbWorld{}.Xml());
  testing::internal::CaptureStdout();
  diagnose_USB_camera(DiagnosisContextOf(*controller_), camera);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Issues(), GetParam().issues);
  EXPECT_EQ(camera.GetParam(prop::kRUsbPath), GetParam().resistance);
  // A measured resistance within tolerance is verified; a missing or failed one never is.
  const bool cable_issue = std::find(GetParam().issues.begin(), GetParam().issues.end(),
                                     "2309 2 public R(usb) path|") != GetParam().issues.end();
  // " Ohm" tells a measured value from "(not_measured)" and from an empty one. LowStandby, for
  // example, must end up verified: it has 0.167 Ohm and no 2309, although its voltage raises 2310.
  EXPECT_EQ(camera.IsParamVerified(prop::kRUsbPath),
            std::string(GetParam().resistance).find(" Ohm") != std::string::npos && !cable_issue);
}

// The cases bracket the limits: 0.667 Ohm is too much and 0.333 is not, 4.5 V in standby is too
// low and 4.7 V is not, 4.39 V under load is too low and 4.45 V is not. Equal voltages or equal
// currents give no usable quotient and no issue, while a standby current of zero counts as not
// measured and raises 2312.
INSTANTIATE_TEST_SUITE_P(
    Readings, PowerTest,
    testing::Values(
        PowerCase{"LongCable", 4.9f, 0.2f, 4.7f, 0.5f, {"2309 2 public R(usb) path|"}, "0.667 Ohm"},
        PowerCase{"Good", 5.0f, 0.2f, 4.9f, 0.5f, {}, "0.333 Ohm"},
        PowerCase{"LowStandby", 4.5f, 0.2f, 4.45f, 0.5f, {"2310 2 public standby volt.|"}, "0.167 Ohm"},
        PowerCase{"LowUnderLoad", 4.7f, 0.2f, 4.39f, 1.2f, {"2311 2 public acquisition volt.|"}, "0.310 Ohm"},
        PowerCase{"NotMeasured", 4.9f, 0.0f, 4.7f, 0.5f, {"2312 2 public |"}, ""},
        PowerCase{"EqualReadings", 4.9f, 0.5f, 4.9f, 0.5f, {}, "(not_measured)"},
        PowerCase{"EqualCurrents", 4.9f, 0.5f, 4.7f, 0.5f, {}, "(not_measured)"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The LongCable readings again, this time for the shown text with three decimals and its unit.
// Both voltages are verified even though the cable fails, so each parameter is judged separately.
TEST_F(DiagnosisTest, PowerReadingsAreShown) {
  veCam& camera = UsbCamera("PE");
  camera.SetSupply({.standby_voltage = 4.9f,
                    .standby_current = 0.2f,
                    .acquisition_voltage = 4.7f,
                    .acquisition_current = 0.5f});
  LoadReport(UsbWorld{}.Xml());
  testing::internal::CaptureStdout();
  diagnose_USB_camera(DiagnosisContextOf(*controller_), camera);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(camera.GetParam(prop::kStandbyVolt), "4.900 V");
  EXPECT_EQ(camera.GetParam(prop::kAcquisitionCurrent), "0.500 A");
  EXPECT_TRUE(camera.IsParamVerified(prop::kStandbyVolt));
  EXPECT_TRUE(camera.IsParamVerified(prop::kAcquisitionVolt));
  EXPECT_FALSE(camera.IsParamVerified(prop::kRUsbPath));
}

TEST(IsVersionAtLeastTest, ComparesFourNumbers) {
  EXPECT_FALSE(IsVersionAtLeast("1.0.9", "1.0.10"));
  EXPECT_TRUE(IsVersionAtLeast("1.0.10.255", "1.0.10"));
  EXPECT_TRUE(IsVersionAtLeast("1.0.10", "1.0.10"));
  // An empty version counts as zeros: below 1.0.10, yet enough for 0.0 on the next line.
  EXPECT_FALSE(IsVersionAtLeast("", "1.0.10"));
  EXPECT_TRUE(IsVersionAtLeast("", "0.0"));
  // The first number that differs decides: 1 is above 0 in second place, so the 8 in third place
  // no longer matters.
  EXPECT_TRUE(IsVersionAtLeast("2.1", "2.0.8"));
  EXPECT_TRUE(IsVersionAtLeast("1.2.3.4.9", "1.2.3.4.10")) << "only four numbers count";
}

// PCI Express cameras.
class PcieTest : public DiagnosisTest {
 protected:
  // Fills slot 0, and has to be called before DiagnosePcie(), which reads the slot but does not
  // prepare it. Its location path PCI-CAM matches the one in CameraNode().
  veCam& PcieCamera() {
    veCam& camera = controller_->GetCameraByID(0);
    camera.SetSerialNumber("45678901");
    camera.SetParamValue(prop::kModelName, "RL031MC");
    camera.SetFamily("RL");
    camera.SetParamValue(prop::kDeviceLocPath, "PCI-CAM");
    camera.SetParamValue(prop::kDeviceDriver, "2.4.1");
    camera.state = kStateReading;
    return camera;
  }

  // The link properties of one device, for bridges and cameras alike. The payload sizes are fixed
  // at 128 of 256 bytes, so width, speed and version are what the tests vary.
  static std::string Link(const std::string& width, const std::string& max_width, const std::string& speed,
                          const std::string& max_speed, const std::string& version = "3.0") {
    return Prop("Version", version) + Prop("Current Link Width", width) +
           Prop("Maximum Link Width", max_width) + Prop("Current Link Speed", speed) +
           Prop("Maximum Link Speed", max_speed) + Prop("Maximum Payload Size", "128 bytes") +
           Prop("Maximum Payload Size Supported", "256 bytes");
  }

  // Nests the given devices under the bridge. The name serves as both title and Device Name, and
  // it is the Device Name that appears in the issue details.
  static std::string Bridge(const std::string& name, const std::string& link, const std::string& below) {
    return Node(name, Prop("Device Class", "PCI-to-PCI Bridge") + Prop("Device Name", name) + link + below);
  }

  static std::string CameraNode(const std::string& link) {
    return Node("RL031MC PCI Express Camera",
                Prop("Device Name", "RL031MC PCI Express Camera") + Prop("Location Path", "PCI-CAM") + link);
  }

  // Unlike DiagnoseUsb() it leaves the camera record alone, so a test can change parameters
  // between PcieCamera() and this call.
  std::vector<std::string> DiagnosePcie(const std::string& devices) {
    veCam& camera = controller_->GetCameraByID(0);
    LoadReport(Report(devices));
    testing::internal::CaptureStdout();
    diagnose_pcie_camera(DiagnosisContextOf(*controller_), camera);
    testing::internal::GetCapturedStdout();
    return Issues();
  }
};

TEST_F(PcieTest, NarrowLinkAndNarrowBridges) {
  PcieCamera();
  // The camera could use 8 lanes and has 4, which is an issue of its own, apart from the bridges
  // above it.
  const std::string camera = CameraNode(Link("4x", "8x", "8.0 GT/s", "8.0 GT/s"));
  const std::string wide = Link("16x", "16x", "8.0 GT/s", "8.0 GT/s");
  const std::string narrow = Link("1x", "1x", "8.0 GT/s", "8.0 GT/s");
  // The expected order starts at the camera and climbs towards the root: Switch Down comes before
  // Switch Up. The 16x root port is wide enough and is not named.
  EXPECT_EQ(DiagnosePcie(Bridge("Root Port", wide,
                                Bridge("Switch Up", narrow, Bridge("Switch Down", narrow, camera)))),
            (std::vector<std::string>{"2106 2 public PCI Link Width|RL031MC PCI Express Camera",
                                      "2106 2 public PCI Link Width|Switch Down",
                                      "2106 2 public PCI Link Width|Switch Up"}));
  const veCam& record = controller_->GetCameraByID(0);
  EXPECT_EQ(record.GetParam(prop::kPciLinkWidth), "4x");
  EXPECT_EQ(record.GetParam(prop::kMaxPciLinkWidth), "8x");
  EXPECT_EQ(record.GetParam(prop::kTlpSize), "128 bytes");
  // A width issue leaves the width unverified but does not touch the speed or the payload size.
  EXPECT_TRUE(record.IsParamVerified(prop::kPciLinkSpeed));
  EXPECT_TRUE(record.IsParamVerified(prop::kTlpSizeMax));
  EXPECT_FALSE(record.IsParamVerified(prop::kPciLinkWidth));
}

TEST_F(PcieTest, SlowLinkOldBridgeAndFullLink) {
  PcieCamera();
  // The root port fails twice, for its generation 2.0 and for 5.0 GT/s, which is below the
  // camera's maximum of 8.0. The camera fails for running at 5.0 of its own 8.0.
  EXPECT_EQ(DiagnosePcie(Bridge("Root Port", Link("4x", "4x", "5.0 GT/s", "5.0 GT/s", "2.0"),
                                CameraNode(Link("4x", "4x", "5.0 GT/s", "8.0 GT/s")))),
            (std::vector<std::string>{"2107 2 public PCI Link Speed|RL031MC PCI Express Camera",
                                      "2108 2 public PCI bus gen|Root Port",
                                      "2107 2 public PCI Link Speed|Root Port"}));
  controller_->issues.Clear();
  // A root port wider than the camera is no issue; what counts is that the camera reaches its own
  // maximum.
  EXPECT_EQ(DiagnosePcie(Bridge("Root Port", Link("16x", "16x", "8.0 GT/s", "8.0 GT/s"),
                                CameraNode(Link("4x", "4x", "8.0 GT/s", "8.0 GT/s")))),
            std::vector<std::string>{});
  EXPECT_TRUE(controller_->GetCameraByID(0).IsParamVerified(prop::kPciLinkWidth));
  EXPECT_TRUE(controller_->GetCameraByID(0).IsParamVerified(prop::kDeviceDriver));
}

// Link speeds are compared as numbers: a camera under a faster root port of a newer generation is no
// slower than its own maximum, and one below its maximum is, whatever the digits' count.
TEST_F(PcieTest, LinkSpeedsOfEveryGeneration) {
  PcieCamera();
  struct Case {
    const char* root;  // the root port's link, current and maximum
    const char* current;
    const char* maximum;
    bool camera_slow;  // issue 2107 for the camera
    bool root_slow;    // issue 2107 for the root port: slower than the camera's maximum
  };
  // As text "16.0" sorts before "8.0", so the first rows would go wrong in a text comparison. The
  // 2.5 row shows that equal speeds are not slow, and in the last row a root port at 8.0 holds
  // back a camera able to do 16.0, so both are reported.
  const Case cases[] = {
      {"16.0 GT/s", "8.0 GT/s", "8.0 GT/s", false, false},
      {"32.0 GT/s", "8.0 GT/s", "8.0 GT/s", false, false},
      {"64.0 GT/s", "16.0 GT/s", "16.0 GT/s", false, false},
      {"16.0 GT/s", "8.0 GT/s", "16.0 GT/s", true, false},
      {"32.0 GT/s", "16.0 GT/s", "32.0 GT/s", true, false},
      {"8.0 GT/s", "2.5 GT/s", "5.0 GT/s", true, false},
      {"2.5 GT/s", "2.5 GT/s", "2.5 GT/s", false, false},
      {"8.0 GT/s", "8.0 GT/s", "16.0 GT/s", true, true},
  };
  for (const Case& c : cases) {
    // The rows share one controller, so without this the issues of one row would be found again in
    // the next.
    controller_->issues.Clear();
    // Widths are 4x throughout, which keeps the rows about speed.
    const std::vector<std::string> issues = DiagnosePcie(Bridge(
        "Root Port", Link("4x", "4x", c.root, c.root), CameraNode(Link("4x", "4x", c.current, c.maximum))));
    // The device name closes the line, so the same issue 2107 can be told apart for the camera and
    // for the root port.
    const auto raised = [&](const char* where) {
      return std::find(issues.begin(), issues.end(), std::string("2107 2 public PCI Link Speed|") + where) !=
             issues.end();
    };
    EXPECT_EQ(raised("RL031MC PCI Express Camera"), c.camera_slow)
        << c.root << " " << c.current << " " << c.maximum;
    EXPECT_EQ(raised("Root Port"), c.root_slow) << c.root << " under " << c.maximum;
  }
}

TEST_F(PcieTest, DriverAndThroughput) {
  // Both checks work from the camera record: the report passed below has no devices at all, and no
  // missing-node issue is expected for it.
  veCam& camera = PcieCamera();
  camera.SetParamValue(prop::kDeviceDriver, "2.0.7");
  // The link needs 3200 and 3000 is available, hence 2105. The value stays set in the second half,
  // where an available bandwidth of 0 means that nothing was measured.
  camera.SetParamValue(prop::kLinkTroughput, "3200");
  camera.available_bandwidth = 3000;
  EXPECT_EQ(DiagnosePcie(""),
            (std::vector<std::string>{"3011 2 public device driver|2.0.7", "2105 2 public bandwidth|"}));
  controller_->issues.Clear();
  camera.available_bandwidth = 0;
  // The first version that passes; 2.0.7 above is just too old.
  camera.SetParamValue(prop::kDeviceDriver, "2.0.8");
  EXPECT_EQ(DiagnosePcie(""), std::vector<std::string>{})
      << "no bandwidth reading disables the throughput check";
}

TEST_F(PcieTest, HostProcessorAndBandwidthLimit) {
  veCam& camera = PcieCamera();
  // The expected numbers fit a margin of a tenth: 2000 * 1.1 = 2200, and 2200 / 8 = 275 MByte/s.
  // Exactly 2200 still fails, while 2201 in the second half passes.
  camera.SetParamValue(prop::kMinBwLimit, "2000");
  camera.available_bandwidth = 2200;
  LoadReport(Report("", "AuthenticAMD"));
  CheckHost(DiagnosisContextOf(*controller_), camera);
  EXPECT_EQ(Issues(), (std::vector<std::string>{"2401 2 internal |",
                                                "2304 2 public bandwidth|Minimum required is 275 MByte/s"}));
  EXPECT_EQ(camera.GetParam(prop::kCpuVendor), "Not Intel");
  // The processor model is filled in for an Intel host, as the second half shows, and left out
  // otherwise.
  EXPECT_FALSE(camera.HasParam(prop::kHostCpuModel));

  controller_->issues.Clear();
  // The parameter must exist for the passing check to mark it as verified.
  camera.SetParamValue(prop::kBandwidth, "275 MByte/s");
  camera.available_bandwidth = 2201;
  LoadReport(Report(""));
  CheckHost(DiagnosisContextOf(*controller_), camera);
  EXPECT_EQ(Issues(), std::vector<std::string>{});
  EXPECT_TRUE(camera.IsParamVerified(prop::kBandwidth));
  EXPECT_EQ(camera.GetParam(prop::kCpuVendor), "Is Intel");
  EXPECT_EQ(camera.GetParam(prop::kHostCpuModel), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
}

TEST_F(PcieTest, LinkChainFromTheBusDownToTheCamera) {
  veCam& camera = PcieCamera();
  // BuildLinkChain() runs here without diagnose_pcie_camera(), which otherwise copies these link
  // facts from the report, so they are set by hand.
  camera.SetParamValue(prop::kPciBusGen, "3.0");
  camera.SetParamValue(prop::kMaxPciLinkWidth, "4x");
  camera.SetParamValue(prop::kMaxPciLinkSpeed, "8.0 GT/s");
  camera.SetParamValue(prop::kPciLinkWidth, "2x");
  camera.SetParamValue(prop::kPciLinkSpeed, "8.0 GT/s");
  camera.SetParamValue(prop::kTlpSize, "128 bytes");
  camera.SetParamValue(prop::kTlpSizeMax, "256 bytes");
  LoadReport(Report(
      Bridge("Root Port", Link("16x", "16x", "8.0 GT/s", "8.0 GT/s"),
             Node("Group without a name", Bridge("Switch", Link("2x", "4x", "2.5 GT/s", "5.0 GT/s", "2.0"),
                                                 CameraNode(Link("2x", "4x", "8.0 GT/s", "8.0 GT/s")))))));
  testing::internal::CaptureStdout();
  BuildLinkChain(DiagnosisContextOf(*controller_), camera);
  testing::internal::GetCapturedStdout();
  const std::vector<HwItem> chain = camera.CopyHwItems();
  // Two device levels below "Bus" (the group without a device name does not count): three items.
  ASSERT_EQ(chain.size(), 3u);
  // A summary holds version, width, speed and payload. The maximum follows in brackets when it
  // differs from the current value: 16x stands alone, while 128 bytes can be 256.
  EXPECT_EQ(chain[0].summary.view(), "Root Port[3.0,16x,8.0 GT/s,128 bytes(256)]");
  // The switch falls short in each respect, with generation 2.0, 2 of 4 lanes and 2.5 of 5.0 GT/s,
  // so its three flags are set.
  EXPECT_EQ(chain[1].summary.view(), "Switch[2.0,2x(4x),2.5 GT/s(5.0),128 bytes(256)]");
  EXPECT_TRUE(chain[1].low_speed);
  EXPECT_TRUE(chain[1].low_version);
  EXPECT_TRUE(chain[1].low_width);
  EXPECT_FALSE(chain[0].low_width);
  EXPECT_FALSE(chain[0].low_speed);
  // The camera closes the chain. Its item is identified by the serial number and named after the
  // record's model, not after the longer device name in the report.
  EXPECT_EQ(chain[2].node_id.view(), "45678901");
  EXPECT_TRUE(chain[2].is_camera);
  EXPECT_EQ(chain[2].loc_path.view(), "PCI-CAM");
  EXPECT_EQ(chain[2].summary.view(), "RL031MC[3.0,2x(4x),8.0 GT/s,128 bytes(256)]");
  // Bridges have no serial number, but their items still need distinct IDs.
  EXPECT_NE(chain[0].node_id.view(), chain[1].node_id.view());
  EXPECT_EQ(FirstWord("8.0 GT/s"), "8.0");
}

TEST_F(PcieTest, CameraNotInTheReportHasItsOwnItemOnly) {
  veCam& camera = PcieCamera();
  LoadReport(Report(""));
  testing::internal::CaptureStdout();
  BuildLinkChain(DiagnosisContextOf(*controller_), camera);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(camera.CopyHwItems().size(), 1u);
  EXPECT_EQ(camera.CopyHwItems()[0].summary.view(), "RL031MC") << "no link facts: the name alone";
}

// The status checks and the "Diagnosing issues" step.
class StatusTest : public DiagnosisTest {
 protected:
  std::vector<std::string> Diagnose(const std::string& offered, const std::string& report = Report("")) {
    LoadReport(report);
    testing::internal::CaptureStdout();
    DiagnoseIssues(*controller_, [&](const std::string& item) {
      item_asked_ = item;
      return offered;
    });
    printed_ = testing::internal::GetCapturedStdout();
    return Issues();
  }

  // Makes the given package version readable from the scenario's registry. The tests call this
  // before they fill a camera record.
  void Installed(const char* version) {
    const std::string file = folder_.Write(
        "world2.xml",
        testing_support::ScenarioXml(std::string("<registry key='Software\\Velmora\\API_SoftwarePackage' "
                                                 "value='Version'>") +
                                     version + "</registry>"));
    LoadFile(file);
  }

  std::string item_asked_;
  std::string printed_;
};

TEST_F(StatusTest, NewerPackageForTheSystemAndEveryCamera) {
  Installed("4.19.02");
  veCam& camera = UsbCamera();
  camera.state = kStateReading;
  const std::vector<std::string> issues = Diagnose("4.20.00");
  EXPECT_EQ(item_asked_, "velmora_linux_sp_beta") << "19 is odd: the beta item";
  // Guards the two accesses below. Further issues are allowed, since the report is empty and this
  // camera has no node in it.
  ASSERT_GE(issues.size(), 2u);
  // The issue for the system carries the offered version in its details; the one for the camera
  // names the parameter alone.
  EXPECT_EQ(issues[0], "3002 2 public api package_avail|4.20.00");
  EXPECT_EQ(issues[1], "3002 2 public api package|");
  EXPECT_EQ(camera.GetParam(prop::kApiPackage), "4.19.02");
  EXPECT_EQ(controller_->cameras.changed, 1);
}

TEST_F(StatusTest, PackageVersionsCompareAsTextForTheSystemAndAsNumbersPerCamera) {
  Installed("4.9");
  UsbCamera();
  const std::vector<std::string> issues = Diagnose("4.10");
  EXPECT_EQ(item_asked_, "velmora_linux_sp");
  ASSERT_FALSE(issues.empty());
  // As text "4.10" sorts before "4.9", so no issue is raised for the system. As numbers 10 is
  // above 9, so the camera's issue comes first.
  EXPECT_EQ(issues[0], "3002 2 public api package|");
}

TEST_F(StatusTest, NotInstalled) {
  UsbCamera();
  // Installed() was not called, so the registry has no version. That gives 3006 instead of the
  // 3002 for an outdated package, still with the offered version in the details.
  EXPECT_EQ(Diagnose("4.20.00").at(0), "3006 2 public api package_avail|4.20.00");
  EXPECT_NE(
      printed_.find(
          "GetRegistryValue - path Software\\Velmora\\API_SoftwarePackage, value_id Version, error 2\n"),
      std::string::npos);
  EXPECT_EQ(controller_->GetCameraByID(0).GetParam(prop::kApiPackage), "(not_installed)");
}

TEST_F(StatusTest, FirmwareVersionsAgainstTheOffer) {
  veCam& camera = UsbCamera();
  camera.SetParamValue(prop::kFirmwareCpu, "2.10");
  // An offer is stored under the name of the installed parameter plus "_avail", and the two are
  // compared as numbers: 2.10 is newer than 2.9, so the CPU firmware is verified.
  camera.SetParamValue("firmware CPU_avail", "2.9");
  camera.SetParamValue(prop::kFirmwareFpga, "3.1");
  // The installed 3.1 is newer than this offer, but a different major version is an issue in
  // either direction.
  camera.SetParamValue("firmware FPGA_avail", "2.9");
  camera.SetParamValue(prop::kFirmwareCpu2, "1.0");
  camera.SetParamValue("device driver_avail", "1.1.0");
  CheckVersions(DiagnosisContextOf(*controller_), camera);
  EXPECT_TRUE(camera.IsParamVerified(prop::kFirmwareCpu));
  EXPECT_EQ(Issues(),
            (std::vector<std::string>{"3004 2 public device driver|", "3003 2 public firmware FPGA|"}))
      << "an older driver; another major version of the FPGA firmware";
  EXPECT_FALSE(camera.IsParamVerified(prop::kFirmwareCpu2)) << "nothing offered: nothing said";
}

TEST_F(StatusTest, CameraStateFollowsItsPublicIssues) {
  veCam& camera = UsbCamera();
  // One outdated driver is enough to turn the state to "with issues".
  camera.SetParamValue(prop::kDeviceDriver, "1.0.9");
  Diagnose("", UsbWorld{}.Xml());
  EXPECT_EQ(camera.state, kStateDiagnosedWithIssues) << Issues().front();
  // The same camera is diagnosed again with a good driver, to show that the state is worked out
  // afresh and can return to OK.
  controller_->issues.Clear();
  camera.SetParamValue(prop::kDeviceDriver, "1.0.12");
  UsbWorld world;
  LoadReport(world.Xml());
  testing::internal::CaptureStdout();
  // Calls the check for a single camera directly, so the system-wide steps of DiagnoseIssues()
  // stay out of this half.
  DiagnoseCamera(DiagnosisContextOf(*controller_), camera);
  testing::internal::GetCapturedStdout();
  // The test for an empty list keeps front() from being called on one when the failure message is
  // built.
  EXPECT_EQ(camera.state, kStateDiagnosedOk) << (Issues().empty() ? "" : Issues().front());
}

TEST_F(StatusTest, NoCameraAndNoBrokenDevice) {
  EXPECT_EQ(Diagnose(""), std::vector<std::string>{"2002 3 public |"});
  EXPECT_EQ(controller_->cameras.changed, 1);
  // Slot 0 is still free, so the step reported the missing camera without making a record for it.
  EXPECT_EQ(controller_->GetFreeCamera(), &controller_->GetCameraByID(0));
}

TEST_F(StatusTest, EmergencyOptionMakesABootLoaderPlaceholder) {
  // Has to be set before the diagnosis. With the same empty report as in the test above, the
  // option alone causes 3008 and the placeholder.
  controller_->AllowEmergencyUpdate();
  EXPECT_EQ(Diagnose(""), (std::vector<std::string>{"2002 3 public |", "3008 3 public firmware CPU|"}));
  const veCam& placeholder = controller_->GetCameraByID(0);
  EXPECT_EQ(placeholder.state, kStateBootLoader);
  EXPECT_EQ(placeholder.GetParam(prop::kModelName), "Velmora Bootloader");
  // No device answers, so the fields hold fixed substitutes instead of values that were read.
  EXPECT_EQ(placeholder.GetSerialNumber(), "-");
  EXPECT_EQ(placeholder.GetParam(prop::kFirmwareCpu), "(invalid)");
  EXPECT_EQ(placeholder.GetParam(prop::kOrderId), "0");
}

TEST_F(StatusTest, BootLoaderAndBrokenFlashDevices) {
  // The first device shows itself as a boot loader by its title. The second has an ordinary camera
  // title and differs by its Hardware ID property.
  const std::string devices = Node("USB Root Hub", Node("[Port1] : Velmora BootLoader") +
                                                       Node("[Port2] : Velmora Camera PA-family",
                                                            Prop("Hardware ID", "USB\\VID_2D5C&PID_3001")));
  EXPECT_EQ(Diagnose("", Report(devices)),
            (std::vector<std::string>{"2002 3 public |", "3007 3 public firmware CPU|",
                                      "3015 3 public firmware CPU|"}));
  // Each device found gets its own record, and the second one lands in slot 1.
  EXPECT_EQ(controller_->GetCameraByID(1).state, kStateFlashProblem);
  EXPECT_EQ(controller_->GetCameraByID(1).GetParam(prop::kModelName), "Velmora Camera");
  // The order of the parameters is part of the result: the serial number comes first and the order
  // ID last. The size check must stay an ASSERT, because the lines after it index the vector.
  const std::vector<ParamEntry> order = controller_->GetCameraByID(1).CopyParams();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_STREQ(order[0].name, "serial number");
  EXPECT_STREQ(order[3].name, "order_id");
}

}  // namespace
}  // namespace ostrel
