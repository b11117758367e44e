// A shift at the plant, shortened: the window program runs offscreen on a world (the demo by default) with
// the real clock for MINUTES, with churn it drives itself: a rescan every 20 s; the PE013MG's protocol
// switched to the maker's whenever no flow runs (at most every 30 s; each switch rewrites its FPGA image),
// and between two switches put back as another program would, the camera unplugged for a rescan or two; and
// another process writing 50 debug lines every 200 ms. Every 5 s it samples the process's resident memory,
// file descriptors, threads, CPU use, the files and bytes in temp/ and the channel objects in /dev/shm; at
// the end it prints each figure's slope per hour, fitted over the samples after the first third of the run
// (the debug log fills meanwhile). Usage: ostrel_soak [MINUTES [WORLD]]
#include <dirent.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/app_session.h"
#include "app/program_services.h"
#include "bench_window.h"
#include "bench_world.h"
#include "platform/prompts.h"
#include "platform/settings.h"
#include "sim/sim_platform.h"
#include "sim/virtual_fx3.h"
#include "support/server_process.h"
#include "ui/ostrel_dlg.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

constexpr qint64 kSampleEveryMs = 5000;
constexpr qint64 kRescanEveryMs = 20000;
constexpr qint64 kSwitchEveryMs = 30000;
constexpr qint64 kWriteEveryMs = 200;
constexpr const char* kSwitchedSerial = "12345678";

struct Sample {
  double minutes = 0;
  double rss_mb = 0;
  double fds = 0;
  double threads = 0;
  double cpu_percent = 0;  // over the interval before the sample
  double temp_files = 0;
  double temp_mb = 0;
  double shm_objects = 0;
};

std::size_t Entries(const char* folder, const std::string& containing = "") {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    count += entry.path().filename().string().find(containing) != std::string::npos ? 1 : 0;
  }
  return count;
}

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Least-squares slope of y over the minutes, per hour.
double SlopePerHour(const std::vector<Sample>& samples, double Sample::*y) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Sample& sample : samples) {
    n += 1;
    sx += sample.minutes;
    sy += sample.*y;
    sxx += sample.minutes * sample.minutes;
    sxy += sample.minutes * sample.*y;
  }
  const double denominator = n * sxx - sx * sx;
  return denominator > 0 ? (n * sxy - sx * sy) / denominator * 60 : 0;
}

// The row of the camera with this serial number, or -1.
int RowOf(QTableWidget* cameras, const char* serial) {
  for (int row = 0; row < cameras->rowCount(); ++row) {
    if (cameras->item(row, 2) != nullptr && cameras->item(row, 2)->text() == serial) {
      return row;
    }
  }
  return -1;
}

// Puts the camera back into USB3 Vision mode as another program would (its flash's flag word, then a power
// cycle) and unplugs it; the camera, to be plugged in again.
std::optional<sim::SimCamera> SwitchBackElsewhere(sim::SimWorld& world, const char* serial) {
  const std::shared_ptr<sim::VirtualFx3> fx3 = world.Fx3(serial);
  if (!fx3) {
    return std::nullopt;
  }
  {
    const MutexLock lock(fx3->mutex());
    sim::SparseMemory& flash = fx3->memories().flash;
    const std::size_t flags = sim::VirtualFx3::kPartitionAddress + sim::VirtualFx3::kFlagWordOffset;
    if (flags < flash.size()) {
      flash.Set(flags, flash[flags] | 1);
    }
  }
  fx3->PowerCycle();
  std::optional<sim::SimCamera> camera;
  {
    const MutexLock lock(world.mutex());
    for (const sim::SimCamera& listed : world.cameras()) {
      if (listed.Text("device_sn") == serial) {
        camera = listed;
      }
    }
  }
  world.Unplug(serial);
  return camera;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 30;
  const std::string world = argc > 2 ? argv[2] : OSTREL_DEMO_DIR "/scenario.xml";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A channel of its own, shared with its writers; its objects are what /dev/shm is searched for.
  const std::string channel = "ostrel-soak-" + std::to_string(getpid());
  setenv(settings::kDebugChannel.name, channel.c_str(), 1);
  testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", OSTREL_DEMO_DIR "/server"});
  setenv(settings::kUpdateHost.name, server.host().c_str(), 1);
  // The working folder of the run, made current while it lives: tools/ and temp/ as Ostrel's.
  const ostrel::bench::WorkFolder work("ostrel-soak");
  const std::string temp = (work.path() / "temp").string();
  QApplication application(argc, argv);
  // The program's running log goes; the figures go to standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    return 1;
  }

  sim::SimPlatform platform(world);
  ScriptedPrompts prompts(true);
  bench::ShownWindow shown(platform, prompts);
  COstrelDlg& window = shown.window();
  AppSession& session = shown.session();
  auto* cameras = window.findChild<QTableWidget*>("1008");
  auto* switch_button = window.findChild<QPushButton*>("1017");

  std::vector<Sample> samples;
  int rescans = 0, switches = 0, writers = 0;
  std::vector<pid_t> running;          // the writers not yet ended
  std::optional<sim::SimCamera> away;  // the switched camera while it is unplugged
  QElapsedTimer clock;
  clock.start();
  qint64 next_sample = 0, next_rescan = kRescanEveryMs, next_switch = kSwitchEveryMs, next_write = 0;
  double cpu_before = CpuSeconds();
  const qint64 end = static_cast<qint64>(minutes * 60000);
  // The churn and the samples run on the window thread's own event loop, as a user's clicks do.
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (now >= end) {
      QApplication::quit();
      return;
    }
    if (now >= next_write) {
      next_write = now + kWriteEveryMs;
      const char* args[] = {OSTREL_DEBUG_WRITE, "--repeat", "50", "a line of another program at the plant",
                            nullptr};
      pid_t pid = 0;
      if (posix_spawn(&pid, OSTREL_DEBUG_WRITE, nullptr, nullptr, const_cast<char**>(args), environ) == 0) {
        running.push_back(pid);
        ++writers;
      }
    }
    std::erase_if(running, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; });
    if (now >= next_rescan && !window.FlowRunning() && !session.scanning) {
      next_rescan = now + kRescanEveryMs;
      session.RequestScan();
      ++rescans;
    }
    if (now >= next_switch && !window.FlowRunning() && !session.scanning) {
      const veCam* camera = window.controller().FindCameraBySerial(kSwitchedSerial);
      const int row = RowOf(cameras, kSwitchedSerial);
      if (away) {
        // Back on the bus once the window has let it go: it is read anew, in USB3 Vision mode.
        if (camera == nullptr) {
          platform.world().Plug(*away);
          away.reset();
          session.RequestScan();
        }
      } else if (camera != nullptr && row >= 0 && camera->state >= kStateDiagnosedOk) {
        cameras->selectRow(row);
        window.ShowCameraProperties(row, 0);
        if (!switch_button->isHidden() && switch_button->isEnabled()) {
          next_switch = now + kSwitchEveryMs;
          switch_button->click();
          ++switches;
        } else {
          // Switched: the maker's protocol is not switched back from the window, so another program at the
          // plant does it (the flash's flag word, then a power cycle) and the camera is unplugged for a
          // while.
          away = SwitchBackElsewhere(platform.world(), kSwitchedSerial);
          session.RequestScan();
        }
      }
    }
    if (now >= next_sample) {
      next_sample = now + kSampleEveryMs;
      const double cpu = CpuSeconds();
      Sample sample;
      sample.minutes = static_cast<double>(now) / 60000;
      sample.rss_mb = ResidentMb();
      sample.fds = static_cast<double>(Entries("/proc/self/fd"));
      sample.threads = static_cast<double>(Entries("/proc/self/task"));
      sample.cpu_percent = samples.empty() ? 0 : (cpu - cpu_before) * 100 * 1000 / kSampleEveryMs;
      cpu_before = cpu;
      std::uintmax_t bytes = 0;
      std::error_code error;
      for (const auto& entry : fs::recursive_directory_iterator(temp, error)) {
        sample.temp_files += 1;
        bytes += entry.is_regular_file(error) ? entry.file_size(error) : 0;
      }
      sample.temp_mb = static_cast<double>(bytes) / (1 << 20);
      sample.shm_objects = static_cast<double>(Entries("/dev/shm", channel));
      samples.push_back(sample);
    }
  });
  tick.start(50);
  QApplication::exec();
  for (const pid_t pid : running) {
    waitpid(pid, nullptr, 0);
  }
  const std::size_t kept = session.debug_log() != nullptr ? session.debug_log()->Entries().size() : 0;
  window.controller().StopWorker();

  const std::vector<Sample> settled(samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 3),
                                    samples.end());
  if (settled.size() < 2) {
    std::fprintf(stderr, "soak: too short to fit a slope\n");
    return 1;
  }
  std::fprintf(stderr,
               "Soak of %.1f min on %s: %d rescans, %d protocol switches, %d writer processes (%d lines); "
               "%zu debug lines kept at the end\n",
               minutes, world.c_str(), rescans, switches, writers, writers * 50, kept);
  const struct {
    const char* name;
    double Sample::*value;
  } figures[] = {{"resident MB", &Sample::rss_mb},
                 {"file descriptors", &Sample::fds},
                 {"threads", &Sample::threads},
                 {"CPU %", &Sample::cpu_percent},
                 {"files in temp/", &Sample::temp_files},
                 {"MB in temp/", &Sample::temp_mb},
                 {"/dev/shm objects", &Sample::shm_objects}};
  for (const auto& figure : figures) {
    std::fprintf(stderr, "  %-17s first %8.2f  last %8.2f  slope %+9.3f per hour (over the last %.0f min)\n",
                 figure.name, samples.front().*figure.value, samples.back().*figure.value,
                 SlopePerHour(settled, figure.value), settled.back().minutes - settled.front().minutes);
  }
  return 0;
}
