#include "sim/sim_platform.h"

#include "sim/sim_usb3_driver.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/linux_platform.h"
#include "platform/settings.h"
#include "platform/usb3_recording.h"
#include "sim/run_folder.h"
#include "sim/sysfs_writer.h"
#include "sim/usb3_replay.h"
#include "sim/virtual_camera_library.h"
#include "sim/world_state.h"
#include "util/error.h"
#include "util/fixed_text.h"

namespace ostrel::sim {

namespace fs = std::filesystem;

namespace {

// A private folder that is removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern =
        (fs::temp_directory_path() / (kRunFolderPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw Error(
          Format("Simulator: cannot create a temporary folder in %s", fs::temp_directory_path().c_str()));
    }
    path_ = pattern;
    hold_ = std::make_unique<RunFolderHold>(path_);
  }
  ~TemporaryFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<RunFolderHold> hold_;
};

// The scenario with what earlier runs wrote into its cameras, when the world keeps a state folder.
Scenario LoadWorld(const std::string& file, const std::string& state_folder) {
  Scenario scenario = LoadScenario(file);
  if (!state_folder.empty()) {
    TakeSavedState(state_folder, scenario);
  }
  return scenario;
}

// The world's process table: the programs the scenario names run, and no program of the host does, so that
// a run never depends on what else runs on the machine. Single processes (the writers of debug output) and
// the end of the run are the host's.
class SimProcesses : public Processes {
 public:
  SimProcesses(const Scenario& scenario, Processes& host) : names_(scenario.processes), host_(host) {}

  std::optional<std::vector<std::string>> ListProcessNames(int*) override { return names_; }
  std::optional<std::string> ProcessName(std::uint32_t pid) override { return host_.ProcessName(pid); }
  std::optional<std::uint64_t> ProcessStartTime(std::uint32_t pid) override {
    return host_.ProcessStartTime(pid);
  }
  void ExitProcess(int code) override { host_.ExitProcess(code); }

 private:
  std::vector<std::string> names_;
  Processes& host_;
};

}  // namespace

struct SimPlatform::Parts {
  Parts(const std::string& file, const std::string& state)
      : state_folder(state), world(LoadWorld(file, state)), camera(world), usb3(world) {
    for (const RegistryValue& value : world.scenario().registry) {
      registry.Set(value.key, value.value_name, value.text);
    }
  }

  std::string state_folder;
  SimWorld world;
  VirtualCameraLibrary camera;
  SimUsb3Driver usb3;
  std::unique_ptr<ReplayUsb3Driver> replay;  // a recorded session in place of the virtual bus
  MemoryRegistry registry;
  std::unique_ptr<TemporaryFolder> sysfs;
  std::string sysfs_root;
  LinuxPlatform linux_platform{false};
  SimProcesses processes{world.scenario(), *linux_platform.ports().processes};
};

SimPlatform::SimPlatform(const std::string& scenario_file)
    : parts_(std::make_unique<Parts>(scenario_file, GetSetting(settings::kSimState))) {
  // The virtual cameras take their time on the program's clock (a test puts its own with SetClock).
  parts_->world.SetClock(parts_->linux_platform.ports().clock);
  RemoveAbandonedRunFolders();
  // The cameras' locks: every run of a world that keeps its state shares its cameras, and so their locks.
  if (!parts_->state_folder.empty()) {
    const std::string folder = parts_->state_folder + "/locks";
    mkdir(parts_->state_folder.c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    parts_->usb3.SetLockFolder(folder);
  }
  const Scenario& scenario = parts_->world.scenario();
  if (!scenario.usb_recording.empty()) {
    parts_->replay =
        std::make_unique<ReplayUsb3Driver>(ReadUsb3Recording(scenario.usb_recording), parts_->usb3);
  }
  // A world's host facts are its own: a world without hardware has an empty sysfs, not this PC's.
  parts_->sysfs = std::make_unique<TemporaryFolder>();
  parts_->sysfs_root = parts_->sysfs->path();
  setenv(settings::kSysfsRoot.name, parts_->sysfs_root.c_str(), 1);
  if (scenario.host) {
    WriteSysfsTree(scenario, parts_->sysfs_root);
  }
  if (!scenario.hardware_report.empty()) {
    setenv(settings::kHwReportReplay.name, scenario.hardware_report.c_str(), 1);
  } else if (scenario.host) {
    unsetenv(settings::kHwReportReplay.name);
  }
}

SimPlatform::~SimPlatform() {
  if (parts_->state_folder.empty()) {
    return;
  }
  try {
    SaveState(parts_->state_folder, parts_->world);
  } catch (const Error& error) {
    // The run itself is over; the next one starts from what was saved before.
    std::fprintf(stderr, "%s\n", error.what());
  }
}

Ports SimPlatform::ports() {
  Ports ports = parts_->linux_platform.ports();
  ports.camera = &parts_->camera;
  ports.registry = &parts_->registry;
  ports.usb3 = parts_->replay ? static_cast<Usb3Driver*>(parts_->replay.get()) : &parts_->usb3;
  ports.processes = &parts_->processes;
  return ports;
}

SimWorld& SimPlatform::world() {
  return parts_->world;
}

const std::string& SimPlatform::sysfs_root() const {
  return parts_->sysfs_root;
}

}  // namespace ostrel::sim
