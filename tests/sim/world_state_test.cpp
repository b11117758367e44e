/*
 * Checks that what a run changes in a simulated camera survives in a state folder and reaches the
 * next world, and that unusable state files stop the start with a message naming the problem. The
 * fixture writes a scenario with one camera. Its Start method loads that scenario, lays the saved
 * state over it and builds a world from the result. Only the folder links two runs, so each test
 * clears it before setting up a new case.
 */
#include "sim/world_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "sim/virtual_fx3.h"
#include "support/scenario_builder.h"
#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel::sim {
namespace {

using testing_support::CameraXml;
using testing_support::ScenarioXml;
using testing_support::TempFolder;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class WorldStateTest : public testing::Test {
 protected:
  WorldStateTest()
      : scenario_(folder_.Write("world.xml", ScenarioXml(CameraXml("12345678", "PE013MG",
                                                                   "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)",
                                                                   "<fx3 fpga_register='12'/>")))),
        state_(folder_ / "state") {}

  // A new program started on the world.
  std::unique_ptr<SimWorld> Start() {
    Scenario scenario = LoadScenario(scenario_);
    // This has to precede the construction of the world, which takes over the scenario by move.
    TakeSavedState(state_, scenario);
    return std::make_unique<SimWorld>(std::move(scenario));
  }

  // Declared first because the initializers of the other two members build their paths from it.
  TempFolder folder_;
  std::string scenario_;
  std::string state_;
};

TEST_F(WorldStateTest, WhatARunWroteIntoACameraIsThereForTheNextRun) {
  struct Case {
    const char* name;
    bool erase_boot_image;  // the run was cut off in the middle of a controller update
  };
  for (const Case& test : {Case{"updated", false}, Case{"bricked", true}}) {
    SCOPED_TRACE(test.name);
    // Without this the second case would start from the version and flash saved by the first.
    std::filesystem::remove_all(state_);
    {
      // The inner scope destroys this world before the next one starts, so the values checked
      // below can only come from the saved folder.
      std::unique_ptr<SimWorld> first = Start();
      for (SimParam& param : first->cameras()[0].params) {
        if (param.name == "version_fpga1") {
          param.text = "2.14";
        }
      }
      SparseMemory& flash = first->Fx3("12345678")->memories().flash;
      const std::uint32_t stamp = VirtualFx3::kFpgaImageAddress + VirtualFx3::kVersionStampOffset;
      flash.Write(stamp, VirtualFx3::kVersionStamp);
      // The version lies low byte first: 0x14, then 0x02, gives the 0x0214 expected in register
      // 12, the register named in the fixture's scenario.
      flash.Set(stamp + 4, 0x14);
      flash.Set(stamp + 5, 0x02);
      if (test.erase_boot_image) {
        flash.Fill(0, 2, 0xFF);
      }
      SaveState(state_, *first);
    }
    std::unique_ptr<SimWorld> next = Start();
    EXPECT_EQ(next->cameras()[0].Text("version_fpga1"), "2.14");
    // The run left this parameter alone, so it must still match the scenario.
    EXPECT_EQ(next->cameras()[0].Text("device_name"), "PE013MG");
    const std::shared_ptr<VirtualFx3> fx3 = next->Fx3("12345678");
    EXPECT_EQ(fx3->in_boot_loader(), test.erase_boot_image)
        << "the camera boots from the flash it was left with";
    if (!test.erase_boot_image) {
      EXPECT_EQ(fx3->memories().registers[12], 0x0214) << "the FPGA loads the image the run wrote";
    }
  }
  // A world without the folder starts from its scenario.
  std::filesystem::remove_all(state_);
  EXPECT_EQ(Start()->cameras()[0].Text("version_fpga1"), "1.18");
}

TEST_F(WorldStateTest, ASavedStateThatCannotBeTrustedIsRefusedWithItsName) {
  struct Case {
    const char* name;
    std::function<void(const std::string& state)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a link",
       [this](const std::string& state) { symlink(scenario_.c_str(), (state + "/12345678.params").c_str()); },
       "12345678.params: Too many levels of symbolic links"},
      {"a malformed line",
       [](const std::string& state) { WriteFile(state + "/12345678.params", "int 6e 0 12\ntext 6e 0 zz\n"); },
       "12345678.params is malformed in line 2"},
      {"a flash of another size",
       [](const std::string& state) { WriteFile(state + "/12345678.flash", std::string(4096, '\xFF')); },
       "holds 4096 bytes, the camera's 8388608"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove_all(state_);
    std::filesystem::create_directory(state_);
    std::filesystem::permissions(state_, std::filesystem::perms::owner_all);
    test.spoil(state_);
    try {
      Start();
      // Reached only if the start did not throw; the loop then goes on with the next case.
      ADD_FAILURE() << "taken";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos) << error.what();
    }
  }
  // Another camera's files are not this world's business.
  std::filesystem::remove_all(state_);
  std::filesystem::create_directory(state_);
  std::filesystem::permissions(state_, std::filesystem::perms::owner_all);
  // No camera in the scenario has this serial, so even unreadable content must not stop the start.
  WriteFile(state_ + "/99999999.params", "garbage");
  EXPECT_EQ(Start()->cameras().size(), 1u);
}

}  // namespace
}  // namespace ostrel::sim
