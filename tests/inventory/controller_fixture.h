/*
 * Builds a controller on a simulated platform, so that a test can load a scenario, request a cycle
 * and look at the camera records it leaves. Load writes the scenario into a temporary folder and
 * passes the file to LoadFile, which builds the platform, replaces four of its ports with fakes
 * and then builds the controller. The remaining helpers dereference what LoadFile created, so a
 * load has to come first.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware/firmware_definitions.h"
#include "inventory/ve_cam_controller.h"
#include "sim/sim_platform.h"
#include "support/fake_ports.h"
#include "support/scenario_builder.h"
#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel {

inline constexpr const char* kPort3 = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";
inline constexpr const char* kPort4 = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)";

// The other subsystems as the cycle sees them: the real definitions file parser on a fixture, and steps
// that record that they ran.
class TestServices : public CycleServices {
 public:
  // Needs the controller pointer to be set, because the parser is given that controller's issue
  // list.
  void ParseFirmwareDefinitions(veCam& camera) override {
    ostrel::ParseFirmwareDefinitions(camera, controller->issues,
                                     testing_support::FixturePath("firmware/fw_update_tools_map.xml"));
  }
  void GetDataFromServer() override {
    if (server_down) {
      throw Error("server unreachable");
    }
  }

  veCam_Controller* controller = nullptr;
  bool server_down = false;
};

class ControllerTest : public testing::Test {
 protected:
  void Load(const std::string& body) {
    LoadFile(folder_.Write("world.xml", testing_support::ScenarioXml(body)));
  }

  void LoadFile(const std::string& file) {
    platform_ = std::make_unique<sim::SimPlatform>(file);
    Ports ports = platform_->ports();
    ports.prompts = &prompts_;
    ports.processes = &processes_;
    ports.clock = &clock_;
    ports.debug = &debug_;
    controller_ = std::make_unique<veCam_Controller>(ports, services_);
    // The controller and the services refer to each other: services_ is passed in with a null
    // pointer, which has to be filled here before a cycle can use it.
    services_.controller = controller_.get();
  }

  // One requested cycle on this thread; what it printed.
  std::string Cycle() {
    controller_->RequestScan();
    testing::internal::CaptureStdout();
    controller_->RunScanCycle();
    return testing::internal::GetCapturedStdout();
  }

  std::vector<const veCam*> InUse() const {
    std::vector<const veCam*> cameras;
    // The pointers refer to the controller's own records, so a later cycle can change what they
    // show.
    for (const veCam& camera : controller_->cameras.records) {
      if (camera.state != kStateFree) {
        cameras.push_back(&camera);
      }
    }
    return cameras;
  }

  veCam& Camera(const std::string& serial) {
    veCam* camera = controller_->FindCameraBySerial(serial);
    // Throwing ends the test with the serial number in the message instead of dereferencing null.
    if (camera == nullptr) {
      throw Error("no camera " + serial);
    }
    return *camera;
  }

  sim::SimWorld& world() { return platform_->world(); }

  testing_support::TempFolder folder_;
  testing_support::RecordingPrompts prompts_;
  testing_support::RecordingProcesses processes_;
  testing_support::FakeClock clock_;
  testing_support::RecordingDebugOutput debug_;
  TestServices services_;
  // Members are destroyed in reverse order, so the controller goes first, while the platform,
  // services and fakes it was given still exist.
  std::unique_ptr<sim::SimPlatform> platform_;
  std::unique_ptr<veCam_Controller> controller_;
};

}  // namespace ostrel
