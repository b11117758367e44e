// Benchmarks of the scan cycle and the diagnosis. Ostrel's running log goes to /dev/null while they run;
// the figures go to standard error.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "app/program_services.h"
#include "bench_world.h"
#include "diagnostics/diagnosis.h"
#include "inventory/ve_cam_controller.h"
#include "platform/settings.h"
#include "sim/sim_platform.h"

namespace fs = std::filesystem;

namespace {

// The program's wiring without the update server: the figures exclude HTTP.
class OfflineServices : public ostrel::ProgramServices {
 public:
  void GetDataFromServer() override {}
  void LoadSoftwareData() override {}
};

// A working folder with tools/ (our hardware-information library) and temp/, made current.
class WorkFolder {
 public:
  WorkFolder() : path_(fs::temp_directory_path() / ("ostrel-bench-" + std::to_string(getpid()))) {
    fs::create_directories(path_ / "tools");
    fs::create_directories(path_ / "temp");
    std::error_code error;
    fs::create_symlink(OSTREL_HWINFO_LIBRARY, path_ / "tools" / "libostrel_hwinfo.so", error);
    fs::copy_file(OSTREL_DEMO_DIR "/tools/fw_update_tools_map.xml",
                  path_ / "tools" / "fw_update_tools_map.xml", fs::copy_options::overwrite_existing);
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
  ~WorkFolder() {
    fs::current_path(previous_);
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  fs::path previous_;
};

struct World {
  explicit World(int cameras) : platform(ostrel::bench::WriteCameraWorld(work.path().string(), cameras)) {
    controller = std::make_unique<ostrel::veCam_Controller>(platform.ports(), services);
    services.Attach(controller.get());
  }
  void Cycle() {
    controller->RequestScan();
    controller->RunScanCycle();
  }

  WorkFolder work;
  ostrel::sim::SimPlatform platform;
  OfflineServices services;
  std::unique_ptr<ostrel::veCam_Controller> controller;
};

// The first cycle reads all 64 new cameras.
void BM_FirstScanCycle64(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    World world(64);
    state.ResumeTiming();
    world.Cycle();
  }
}
BENCHMARK(BM_FirstScanCycle64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A later cycle: the cameras are known; bus scan and diagnosis run again.
void BM_SteadyScanCycle64(benchmark::State& state) {
  World world(64);
  world.Cycle();
  for (auto _ : state) {
    world.Cycle();
  }
}
BENCHMARK(BM_SteadyScanCycle64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The diagnosis of 64 cameras on a 20,000-node hardware report.
void BM_Diagnosis64On20000Nodes(benchmark::State& state) {
  WorkFolder work;
  const std::string report = (work.path() / "report.xml").string();
  std::ofstream(report) << ostrel::bench::HardwareReport(20000, 64);
  const std::string empty_world = (work.path() / "empty.xml").string();
  std::ofstream(empty_world) << "<ostrel_scenario/>";
  ostrel::sim::SimPlatform platform(empty_world);
  ostrel::CycleServices services;
  ostrel::veCam_Controller controller(platform.ports(), services);
  for (int i = 0; i < 64; ++i) {
    ostrel::veCam& camera = controller.GetCameraByID(i);
    camera.SetSerialNumber(ostrel::bench::CameraSerial(i));
    camera.SetParamValue("camera family", "PE");
    camera.SetParamValue("deviceLocPath", ostrel::bench::CameraLocation(i));
    camera.SetParamValue("instanceId", "x");
    camera.SetParamValue("device driver", "1.0.12");
    camera.state = ostrel::kStateReading;
  }
  for (auto _ : state) {
    state.PauseTiming();
    controller.hardware_tree.OpenReportFile(report);
    controller.issues.Clear();
    state.ResumeTiming();
    ostrel::DiagnoseIssues(controller, ostrel::SoftwareVersionLookup());
  }
}
BENCHMARK(BM_Diagnosis64On20000Nodes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The running log is not part of the figures.
  std::fflush(stdout);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    return 1;
  }
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
