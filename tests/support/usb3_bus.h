#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "firmware/usb3/usb3_device.h"
#include "sim/scenario.h"
#include "sim/sim_usb3_driver.h"
#include "sim/virtual_fx3.h"
#include "sim/world.h"
#include "support/fake_ports.h"
#include "support/scenario_builder.h"
#include "support/temp_folder.h"

namespace ostrel::testing_support {

// Cameras on the virtual USB3 bus, each with its FX3 as the scenario describes it, and the ports the
// transport reaches them through. Device locks live in the test's own folder: tests that run at the same
// time use the same device paths.
class VirtualUsb3Bus : public testing::Test {
 protected:
  VirtualUsb3Bus() : runtime_(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "") {
    setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  }
  ~VirtualUsb3Bus() override {
    if (runtime_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
  }

  void Load(const std::string& cameras) {
    world_ =
        std::make_unique<sim::SimWorld>(sim::LoadScenario(folder_.Write("usb3.xml", ScenarioXml(cameras))));
    world_->SetClock(&clock_);
    world_->RecordTraffic();
    driver_ = std::make_unique<sim::SimUsb3Driver>(*world_);
    ports_ = Usb3Ports{driver_.get(), &clock_, &debug_};
  }
  // One camera with this FX3 element, opened, the traffic of its open forgotten.
  void OpenOne(const std::string& fx3 = "<fx3/>") {
    Load(CameraXml("12345678", "PE013MG", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", fx3));
    device_ = OpenDeviceUSB30(ports_, 0);
    ASSERT_NE(device_, nullptr);
    fx3_ = world_->Fx3("12345678");
    fx3_->ClearRecords();
  }

  std::vector<std::string> Lines() const { return debug_.lines(); }
  bool Logged(const std::string& line) const {
    const std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), "veAPI: " + line) != lines.end();
  }

  TempFolder folder_;
  std::string runtime_;
  FakeClock clock_;
  RecordingDebugOutput debug_;
  std::unique_ptr<sim::SimWorld> world_;
  std::unique_ptr<sim::SimUsb3Driver> driver_;
  Usb3Ports ports_;
  std::unique_ptr<Usb3Device> device_;
  std::shared_ptr<sim::VirtualFx3> fx3_;
};

}  // namespace ostrel::testing_support
