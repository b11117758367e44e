// Benchmarks of the scan cycle and the diagnosis. Ostrel's running log goes to /dev/null while they run;
// the figures go to standard error.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "app/ctl_metrics.h"
#include "app/program_services.h"
#include "bench_world.h"
#include "debugcapture/debug_log_monitor.h"
#include "diagnostics/diagnosis.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/hw_item_tree.h"
#include "diagnostics/report_page.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "platform/clock.h"
#include "platform/processes.h"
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

using ostrel::bench::WorkFolder;

struct World {
  explicit World(int cameras, bool fx3 = false, int per_root = 16)
      : platform(ostrel::bench::WriteCameraWorld(work.path().string(), cameras, fx3, per_root)) {
    controller = std::make_unique<ostrel::veCam_Controller>(platform.ports(), services);
    services.Attach(controller.get());
  }
  void Cycle() {
    controller->RequestScan();
    controller->RunScanCycle();
  }
  // A figure of cycles that did not find every camera times something else: it is refused.
  bool FoundAll(benchmark::State& state, int cameras) {
    int found = 0;
    for (const ostrel::veCam& camera : controller->cameras.records) {
      found += camera.state >= ostrel::kStateDiagnosedOk ? 1 : 0;
    }
    if (found != cameras) {
      state.SkipWithError(
          ("the cycle diagnosed " + std::to_string(found) + " cameras, not " + std::to_string(cameras))
              .c_str());
      return false;
    }
    return true;
  }

  WorkFolder work{"ostrel-bench"};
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
    state.PauseTiming();
    if (!world.FoundAll(state, 64)) {
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstScanCycle64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The first cycle of cameras whose versions and supply are read from their USB3 controllers: each opening
// of a device waits 200 ms for it to settle (the openings overlap), and each supply reading under
// acquisition waits 100 ms, so this is mostly waiting. Arguments: cameras, cameras on each root hub.
void BM_FirstScanCycleUsb3(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    World world(cameras, true, static_cast<int>(state.range(1)));
    state.ResumeTiming();
    world.Cycle();
    state.PauseTiming();
    if (!world.FoundAll(state, cameras)) {
      break;
    }
    int read = 0, measured = 0;
    for (const ostrel::veCam& camera : world.controller->cameras.records) {
      read += camera.GetParam(ostrel::prop::kFirmwareFpga).empty() ? 0 : 1;
      const std::optional<ostrel::SupplyReadings> supply = camera.Facts().supply;
      measured += supply && supply->acquisition_voltage > 0 ? 1 : 0;
    }
    if (read != cameras || measured != cameras) {
      state.SkipWithError(("the FPGA version of " + std::to_string(read) + " cameras and the supply of " +
                           std::to_string(measured) + " was read, not " + std::to_string(cameras))
                              .c_str());
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstScanCycleUsb3)
    ->Args({16, 16})
    ->Args({16, 4})
    ->Args({64, 16})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

// `ostrelctl metrics` beyond its scan cycle: the exposition of 64 cameras (four firmware components each,
// their links and issues).
void BM_Metrics64(benchmark::State& state) {
  World world(64);
  world.Cycle();
  if (!world.FoundAll(state, 64)) {
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = ostrel::MetricsDocument(*world.controller, ostrel::ScanOutcome{0.1, true});
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_Metrics64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A later cycle: the cameras are known; bus scan and diagnosis run again.
void BM_SteadyScanCycle64(benchmark::State& state) {
  World world(64);
  world.Cycle();
  if (!world.FoundAll(state, 64)) {
    return;
  }
  for (auto _ : state) {
    world.Cycle();
  }
  world.FoundAll(state, 64);
}
BENCHMARK(BM_SteadyScanCycle64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The diagnosis of 64 cameras on a 20,000-node hardware report.
void BM_Diagnosis64On20000Nodes(benchmark::State& state) {
  WorkFolder work("ostrel-bench");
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
    camera.SetFamily("PE");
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
  // Every camera must have been found in the report, with its link chain; else the figure timed misses.
  for (int i = 0; i < 64; ++i) {
    if (controller.GetCameraByID(i).CopyHwItems().empty()) {
      state.SkipWithError(("camera " + std::to_string(i) + " was not found in the report").c_str());
      return;
    }
  }
}
BENCHMARK(BM_Diagnosis64On20000Nodes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The debug log as the capture thread fills it.
class FedDebugLog : public ostrel::DebugLogMonitor {
 public:
  using DebugLogMonitor::DebugLogMonitor;
  void Feed(std::uint32_t process_id, const char* text) { OnDebugString(process_id, text); }
};

// The world of the report benchmarks: 64 cameras with 50 issues, a 5 MB hardware report and 100,000 debug
// lines.
class ReportWorld {
 public:
  ReportWorld() : world_(64) {
    world_.Cycle();
    ostrel::veCam_Controller& controller = *world_.controller;
    std::ofstream("temp/hw_arch.xml") << ostrel::bench::HardwareReport(165000, 64);
    hw_report_mb = static_cast<double>(fs::file_size("temp/hw_arch.xml")) / 1e6;
    controller.hardware_tree.OpenReportFile("temp/hw_arch.xml");
    controller.issues.Clear();
    ostrel::DiagnoseIssues(controller, ostrel::SoftwareVersionLookup());
    for (int i = 0; controller.issues.Snapshot().size() < 50; ++i) {
      controller.issues.NewPublicIssue(2312 + i / 64, ostrel::kIssueWarning,
                                       ostrel::bench::CameraSerial(i % 64).c_str(), "", "");
    }
    tree_.Rebuild(controller);
    if (log_.Start() != 0) {
      return;
    }
    for (int i = 0; i < 100000; ++i) {
      const std::string line = "veAPI: acquisition frame " + std::to_string(i) + " delivered in 16.7 ms\n";
      log_.Feed(static_cast<std::uint32_t>(getpid()), line.c_str());
    }
    started = true;
  }

  // Writes the report to `path`; false when it cannot.
  bool Save(const std::string& path) { return report_.SaveReport(path, &log_); }
  std::string Path(const char* name) const { return (world_.work.path() / name).string(); }

  bool started = false;  // the debug channel opened and the lines are in
  double hw_report_mb = 0;

 private:
  World world_;
  ostrel::HwItemTree tree_;
  FedDebugLog log_{world_.platform.ports().processes};
  ostrel::DiagnosticReport report_{*world_.controller, tree_};
};

void BM_DiagnosticReport64(benchmark::State& state) {
  ReportWorld world;
  if (!world.started) {
    state.SkipWithError("the debug channel could not be opened");
    return;
  }
  const std::string path = world.Path("report.xml");
  // Peak memory of one save, from a reset high-water mark.
  ostrel::bench::ResetPeakMemory();
  const long before = ostrel::bench::StatusKb("VmRSS");
  world.Save(path);
  const long growth = ostrel::bench::StatusKb("VmHWM") - before;
  for (auto _ : state) {
    if (!world.Save(path)) {
      state.SkipWithError("the report could not be written");
      break;
    }
  }
  const double file_mb = static_cast<double>(fs::file_size(path)) / 1e6;
  state.counters["hw_report_mb"] = world.hw_report_mb;
  state.counters["file_mb"] = file_mb;
  state.counters["peak_growth_mb"] = static_cast<double>(growth) / 1024.0;
  state.counters["peak_per_file"] = static_cast<double>(growth) / 1024.0 / file_mb;
}
BENCHMARK(BM_DiagnosticReport64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The page of that report, read back from its file; and, once, how long a headless browser takes from its
// start until the page is loaded and its first screen drawn.
void BM_ReportPage64(benchmark::State& state) {
  ReportWorld world;
  const std::string report = world.Path("report.xml");
  if (!world.started || !world.Save(report)) {
    state.SkipWithError("the report could not be written");
    return;
  }
  const std::string page = world.Path("report.html");
  for (auto _ : state) {
    if (const std::string problem = ostrel::WriteReportPage(report, page); !problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
  }
  state.counters["report_mb"] = static_cast<double>(fs::file_size(report)) / 1e6;
  state.counters["page_mb"] = static_cast<double>(fs::file_size(page)) / 1e6;
  if (access("/usr/bin/chromium", X_OK) == 0) {
    const std::string command = "chromium --headless --no-sandbox --disable-gpu --user-data-dir='" +
                                world.Path("profile") + "' --window-size=1280,900 --screenshot='" +
                                world.Path("page.png") + "' 'file://" + page + "' >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) == 0) {
      state.counters["browser_s"] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
}
BENCHMARK(BM_ReportPage64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Pages of hostile and extreme reports: nested 20,000 and 200,000 levels deep in the hardware report, 250
// MB of empty debug lines (over the line limit: refused), and the largest log that is read (a million short
// lines). Time, and peak memory against the report's size.
enum class OddReport { kDeep20000, kDeep200000, kEmptyLines250MB, kMillionShortLines };

void WriteOddReport(OddReport kind, const std::string& path) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\"?>\n<ostrel_diag_data><ostrel_version>V4.19.02.00</ostrel_version>\n";
  if (kind == OddReport::kDeep20000 || kind == OddReport::kDeep200000) {
    const int levels = kind == OddReport::kDeep20000 ? 20000 : 200000;
    out << "<hwarch><HWINFO>\n";
    for (int i = 0; i < levels; ++i) {
      out << "<SubNode>\n";
    }
    for (int i = 0; i < levels; ++i) {
      out << "</SubNode>\n";
    }
    out << "</HWINFO></hwarch>\n";
  } else {
    out << "<dbg_log time=\"Debug Log started\">\n";
    const bool empty = kind == OddReport::kEmptyLines250MB;
    const std::string line = empty ? "<dbg_msg/>\n" : "<dbg_msg><msg>frame delivered</msg></dbg_msg>\n";
    const std::size_t lines = empty ? 250000000 / line.size() : 1000000;
    for (std::size_t i = 0; i < lines; ++i) {
      out << line;
    }
    out << "</dbg_log>\n";
  }
  out << "</ostrel_diag_data>\n";
}

void BM_OddReportPage(benchmark::State& state) {
  const auto kind = static_cast<OddReport>(state.range(0));
  WorkFolder work("odd-report");
  const std::string report = (work.path() / "report.xml").string();
  const std::string page = (work.path() / "report.html").string();
  WriteOddReport(kind, report);
  const double report_mb = static_cast<double>(fs::file_size(report)) / 1e6;
  ostrel::bench::ResetPeakMemory();
  const long before = ostrel::bench::StatusKb("VmRSS");
  std::string problem;
  for (auto _ : state) {
    problem = ostrel::WriteReportPage(report, page);
  }
  const long growth = ostrel::bench::StatusKb("VmHWM") - before;
  state.counters["report_mb"] = report_mb;
  state.counters["page_mb"] = fs::exists(page) ? static_cast<double>(fs::file_size(page)) / 1e6 : 0;
  state.counters["refused"] = problem.empty() ? 0 : 1;
  state.counters["peak_growth_mb"] = static_cast<double>(growth) / 1024.0;
  state.counters["peak_per_report"] = static_cast<double>(growth) / 1024.0 / report_mb;
}
BENCHMARK(BM_OddReportPage)
    ->ArgName("kind")
    ->Arg(static_cast<int>(OddReport::kDeep20000))
    ->Arg(static_cast<int>(OddReport::kDeep200000))
    ->Arg(static_cast<int>(OddReport::kEmptyLines250MB))
    ->Arg(static_cast<int>(OddReport::kMillionShortLines))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Lines a writer process puts through the debugger-output channel to a capturing reader.
class CountingMonitor : public ostrel::DebugMonitor {
 public:
  std::atomic<long> lines{0};

 protected:
  void OnDebugString(std::uint32_t, const char*) override { ++lines; }
};

// Runs the writer process for each iteration and counts what `monitor` received (`received()`).
template <typename Monitor, typename Count>
void WriterProcessThrough(benchmark::State& state, Monitor& monitor, Count received_now) {
  constexpr long kLines = 100000;
  monitor.all_processes = 1;
  if (monitor.Start() != 0) {
    state.SkipWithError("the debug channel could not be opened");
    return;
  }
  long received = 0;
  for (auto _ : state) {
    const long before = received_now();
    const std::string command = std::string(OSTREL_DEBUG_WRITE) + " --repeat " + std::to_string(kLines) +
                                " 'veAPI: a line of typical length from another program'";
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ostrel-debug-write failed");
      break;
    }
    // The last line may still be on its way to the capture thread.
    for (int i = 0; i < 100 && received_now() - before < kLines; ++i) {
      usleep(1000);
    }
    received += received_now() - before;
  }
  monitor.Stop();
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
  state.counters["dropped"] = static_cast<double>(state.iterations() * kLines - received);
}

void BM_DebugChannelFromAWriterProcess(benchmark::State& state) {
  CountingMonitor monitor;
  WriterProcessThrough(state, monitor, [&] { return monitor.lines.load(); });
}
BENCHMARK(BM_DebugChannelFromAWriterProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same through the reader the window uses: the debug log, which names each line's writer.
void BM_DebugLogFromAWriterProcess(benchmark::State& state) {
  ostrel::LinuxProcesses processes;
  ostrel::SteadyClock clock;
  ostrel::DebugLogMonitor monitor(&processes, &clock);
  WriterProcessThrough(state, monitor,
                       [&] { return static_cast<long>(monitor.Entries().size() + monitor.dropped()); });
}
BENCHMARK(BM_DebugLogFromAWriterProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The sibling check as the scan worker runs it every 200 ms, over this PC's processes and `range(0)` more
// (sleeping children of this process): its CPU time per check. At 5 checks a second, 2 ms is 1 % of a core.
void BM_SiblingCheck(benchmark::State& state) {
  std::vector<pid_t> children;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const pid_t child = fork();
    if (child == 0) {
      pause();
      _exit(0);
    }
    if (child > 0) {
      children.push_back(child);
    }
  }
  ostrel::LinuxProcesses processes;
  std::size_t listed = 0;
  for (auto _ : state) {
    int error = 0;
    listed = processes.ListProcessNames(&error).value_or(std::vector<std::string>()).size();
  }
  for (const pid_t child : children) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  state.counters["processes"] = static_cast<double>(listed);
}
BENCHMARK(BM_SiblingCheck)->Arg(0)->Arg(420)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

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
