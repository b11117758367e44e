// The demo world through a whole scan cycle with the program's own wiring: the cameras get the states and
// findings the demo was built to show.
#include <gtest/gtest.h>

#include <algorithm>

#include "Libs/XML/parse/browser/xml_browser.h"
#include "app/program_services.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "platform/settings.h"
#include "server/http_transfer.h"
#include "sim/sim_platform.h"
#include "sim/virtual_fx3.h"
#include "support/fake_ports.h"
#include "support/program_folder.h"
#include "support/server_process.h"
#include "support/user_locale.h"
#include "util/ascii_text.h"

namespace ostrel {
namespace {

class DemoCycleTest : public testing::Test {
 protected:
  DemoCycleTest() : platform_(OSTREL_DEMO_DIR "/scenario.xml") {
    setenv(settings::kUpdateHost.name, server_.host().c_str(), 1);
    Ports ports = platform_.ports();
    ports.prompts = &prompts_;
    ports.processes = &processes_;
    services_ = std::make_unique<ProgramServices>();  // after the update host is set
    controller_ = std::make_unique<veCam_Controller>(ports, *services_);
    services_->Attach(controller_.get());
  }
  ~DemoCycleTest() override {
    unsetenv(settings::kSysfsRoot.name);
    unsetenv(settings::kUpdateHost.name);
  }

  void Cycle() {
    controller_->RequestScan();
    testing::internal::CaptureStdout();
    controller_->RunScanCycle();
    printed_ = testing::internal::GetCapturedStdout();
  }

  // The ids of the issues raised for one camera, in order.
  std::vector<int> IssuesOf(const std::string& serial, bool internal = false) const {
    std::vector<int> ids;
    for (const IssueRecord& issue : controller_->issues.Snapshot()) {
      if (issue.sn == serial && issue.is_internal == internal) {
        ids.push_back(issue.id);
      }
    }
    return ids;
  }

  veCam& Camera(const std::string& serial) { return *controller_->FindCameraBySerial(serial); }

  testing_support::ServerProcess server_{OSTREL_UPDATE_SERVER, {"--root", OSTREL_DEMO_DIR "/server"}};
  testing_support::ProgramFolder folder_{true};
  testing_support::RecordingPrompts prompts_;
  testing_support::RecordingProcesses processes_;
  sim::SimPlatform platform_;
  std::unique_ptr<ProgramServices> services_;
  std::unique_ptr<veCam_Controller> controller_;
  std::string printed_;
};

TEST_F(DemoCycleTest, EveryCameraIsDiagnosedWithTheFindingsItWasBuiltFor) {
  Cycle();
  for (const char* serial : {"12345678", "34567890", "45678901"}) {
    ASSERT_NE(controller_->FindCameraBySerial(serial), nullptr) << serial;
    EXPECT_EQ(Camera(serial).state, kStateDiagnosedWithIssues) << serial;
  }
  // Alone on a PCI Express USB 3.0 card: every check passes.
  EXPECT_EQ(Camera("23456789").state, kStateDiagnosedOk);
  EXPECT_EQ(IssuesOf("23456789"), std::vector<int>{});
  EXPECT_TRUE(Camera("23456789").IsParamVerified(prop::kCurrentBusSpeed));
  EXPECT_TRUE(Camera("23456789").IsParamVerified(prop::kPciBusGen));
  EXPECT_TRUE(controller_->hardware_tree.opened());

  // Behind a hub shared with a network adapter and a memory stick.
  const std::vector<int> hub = IssuesOf("12345678");
  EXPECT_NE(std::find(hub.begin(), hub.end(), 2308), hub.end());
  EXPECT_EQ(Camera("12345678").GetParam(prop::kInterface), "USB 3.0");
  EXPECT_EQ(Camera("12345678").GetParam(prop::kProtocol), "USB3 Vision Protocol");
  EXPECT_TRUE(Camera("12345678").IsParamVerified(prop::kHostController));

  // The USB3 cameras' firmware versions come straight from their controllers' memories.
  EXPECT_EQ(Camera("23456789").GetParam(prop::kFirmwareCpu), "04.12");
  EXPECT_EQ(Camera("23456789").GetParam(prop::kFirmwareFpga), "03.07");
  EXPECT_EQ(Camera("23456789").GetParam(prop::kFirmwareCpu2), "01.05");
  EXPECT_EQ(Camera("12345678").GetParam(prop::kManifestU3v), "01.04.00");
  EXPECT_EQ(Camera("12345678").GetParam(prop::kFirmwareFpga), "01.16");
  EXPECT_FALSE(Camera("12345678").IsParamVerified(prop::kFirmwareFpga)) << "the server offers 1.18";
  EXPECT_NE(std::find(hub.begin(), hub.end(), 3003), hub.end());

  // On a USB 2.0 link.
  EXPECT_EQ(Camera("34567890").GetParam(prop::kInterface), "USB 2.0");
  EXPECT_EQ(Camera("34567890").GetParam(prop::kProtocol), "Velmora PA Protocol");

  // The PCI Express camera runs two of its four lanes.
  const std::vector<int> pcie = IssuesOf("45678901");
  EXPECT_NE(std::find(pcie.begin(), pcie.end(), 2106), pcie.end());
  EXPECT_EQ(Camera("45678901").GetParam(prop::kPciLinkWidth), "2x");
  EXPECT_EQ(Camera("45678901").GetParam(prop::kFirmwareCpu), "3.02");
  EXPECT_TRUE(Camera("45678901").IsParamVerified(prop::kDeviceDriver));
  EXPECT_EQ(Camera("45678901").CopyHwItems().size(), 2u) << "the root port and the camera";

  EXPECT_TRUE(IssuesOf("12345678", true).empty()) << "every camera is found in the report";

  // What the update server offers: an FPGA update for the PCI Express camera, the installed package.
  EXPECT_EQ(Camera("45678901").GetParam("firmware FPGA_avail"), "2.14");
  EXPECT_EQ(Camera("45678901").GetParam(prop::kFirmwareFpga), "2.10") << "read through the API updater";
  EXPECT_NE(printed_.find("Camera SN:45678901, Model:RL031MC, FPGA1:V2.10\n"), std::string::npos);
  EXPECT_NE(std::find(pcie.begin(), pcie.end(), 3003), pcie.end());
  EXPECT_TRUE(Camera("45678901").IsParamVerified(prop::kFirmwareCpu));
  EXPECT_EQ(Camera("12345678").GetParam(prop::kSensorModel), "VS1300M");
  EXPECT_EQ(Camera("12345678").GetParam("protocol_avail"), "USB3 Vision Protocol,Velmora PA Protocol,");
  EXPECT_EQ(Camera("12345678").can_switch_to_own, 1);
  EXPECT_EQ(Camera("12345678").GetParam("api package_avail"), "4.20.02");
  EXPECT_TRUE(Camera("12345678").IsParamVerified(prop::kApiPackage));
  EXPECT_FALSE(controller_->issues.HasIssue(3002, ""));
  EXPECT_FALSE(controller_->issues.HasIssue(4001, "")) << printed_;
  EXPECT_TRUE(controller_->TakeCamerasChanged());
  EXPECT_EQ(processes_.exit_code, -1);
}

// A camera's reads in the cycle (its firmware versions, its supply) share one opening of its USB3 device:
// each opening costs the device's settle wait.
TEST_F(DemoCycleTest, EachUsb3CameraIsOpenedOncePerCycle) {
  Cycle();
  for (const char* serial : {"12345678", "23456789", "34567890"}) {
    EXPECT_EQ(platform_.world().Fx3(serial)->openings(), 1) << serial;
  }
  EXPECT_EQ(Camera("12345678").GetParam(prop::kFirmwareFpga), "01.16");
  EXPECT_EQ(Camera("23456789").GetParam(prop::kFirmwareCpu2), "01.05");
}

TEST_F(DemoCycleTest, UnpluggedWorldShowsTheBootLoaderPlaceholder) {
  for (const char* serial : {"12345678", "23456789", "34567890", "45678901"}) {
    platform_.world().Unplug(serial);
  }
  Cycle();
  const std::vector<IssueRecord> issues = controller_->issues.Snapshot();
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].id, 4002) << "no publisher key here: the server's downloads are not authenticated";
  EXPECT_EQ(issues[1].id, 2002);
  EXPECT_EQ(issues[2].id, 3007) << "the boot loader device on the USB 3 bus";
  EXPECT_EQ(controller_->GetCameraByID(0).state, kStateBootLoader);
}

// The user's locale (a desktop session sets LC_ALL) changes none of the protocol texts the program converts:
// under Turkish rules 'i' does not upper-case to 'I', and under German ones nothing may change either.
class DemoCycleLocaleTest : public DemoCycleTest, public testing::WithParamInterface<const char*> {};

TEST_P(DemoCycleLocaleTest, ConvertsProtocolTextsTheSameInEveryLocale) {
  testing_support::UserLocale locale(GetParam());
  ASSERT_TRUE(locale.active()) << GetParam() << " could not be made with localedef";

  struct Conversion {
    std::string made;
    std::string expected;
  };
  std::string bytes;
  for (int c = 0; c < 256; ++c) {
    bytes += static_cast<char>(c);
  }
  std::string classes;
  for (const char c : bytes) {
    classes += IsAsciiAlnum(c) ? 'a' : IsAsciiHexDigit(c) ? 'x' : '.';
  }
  const Conversion table[] = {
      {XMLBrowser::InstanceIdFromDevicePath(
           "\\\\?\\usb#vid_2d5c&pid_0301#i1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"),
       "USB\\VID_2D5C&PID_0301\\I1"},
      {XMLBrowser::InstanceIdFromDevicePath("\\\\?\\pci#ven_2d5c&dev_0031&subsys_00000000#4&1a2bi"),
       "PCI\\VEN_2D5C&DEV_0031&SUBSYS_00000000\\4&1A2BI"},
      {EscapeQueryValue("fw_vi\xC3\xA9 i.bin"), "fw_vi%C3%A9%20i.bin"},
      {AsciiUpper("vid_2d5c&pid_00f3 istanbul"), "VID_2D5C&PID_00F3 ISTANBUL"},
      {AsciiLower("VID_2D5C ISTANBUL \xC4\xB0"), "vid_2d5c istanbul \xC4\xB0"},
      {AsciiUpper(bytes).substr(0x60, 27), "`ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {AsciiUpper(bytes).substr(0x7F), bytes.substr(0x7F)},
      {classes.substr(0x2F, 12) + classes.substr(0x7F),
       "." + std::string(10, 'a') + "." + std::string(0x81, '.')},
      {EqualIgnoringAsciiCase("usb\\vid_2d5c", "USB\\VID_2D5C") ? "same" : "other", "same"},
  };
  for (const Conversion& conversion : table) {
    EXPECT_EQ(conversion.made, conversion.expected) << GetParam();
  }

  // Every USB camera's instance path is found in the hardware report and replaced by its place there.
  Cycle();
  for (const char* serial : {"12345678", "23456789", "34567890"}) {
    EXPECT_EQ(Camera(serial).GetParam(prop::kDevicePath).rfind("\\\\?\\", 0), std::string::npos)
        << serial << " in " << GetParam() << ": " << Camera(serial).GetParam(prop::kDevicePath);
  }
  EXPECT_TRUE(IssuesOf("12345678", true).empty()) << "every camera is found in the report";
}

INSTANTIATE_TEST_SUITE_P(Locales, DemoCycleLocaleTest, testing::Values("C", "de_DE.UTF-8", "tr_TR.UTF-8"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !IsAsciiAlnum(c); }, '_');
                           return name;
                         });

}  // namespace
}  // namespace ostrel
