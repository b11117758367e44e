// Side-by-side figures: the hardware report against lshw, and a download from the update server against the
// curl tool. Each pair runs in the same process run, so bench/run can print their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_world.h"
#include "diagnostics/hardware_scan.h"
#include "platform/hardware_info.h"
#include "platform/settings.h"
#include "server/http_transfer.h"
#include "sim/sim_platform.h"
#include "support/real_servers.h"
#include "support/server_process.h"
#include "support/table_settings.h"

namespace fs = std::filesystem;

// POSIX leaves this declaration to the program. Passing it on gives the child this process's
// environment.
extern char** environ;

namespace ostrel::bench {
namespace {

// Runs a program to its end with its output to /dev/null; false when it could not run or failed.
bool RunProgram(const std::vector<std::string>& arguments) {
  // posix_spawnp wants pointers to writable characters, so the arguments are copied. The copy must
  // stay unchanged while argv points into it.
  std::vector<std::string> storage = arguments;
  std::vector<char*> argv;
  for (std::string& argument : storage) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The wait runs only if a child was started. A program ended by a signal counts as failed, as
  // does one with a non-zero exit status.
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ScanOnce(benchmark::State& state) {
  // The loader is made anew for each scan, so its setup and teardown are part of the measured
  // time.
  DlHardwareInfoLoader loader;
  if (!ScanToXML(loader)) {
    state.SkipWithError("the hardware report could not be written");
  }
}

// Our report on a generated sysfs of about 300 devices (220 cameras, their hubs, controllers and ports).
void BM_HardwareReport_FakeSysfs300(benchmark::State& state) {
  // The 220 cameras sit on 56 hubs behind 14 controllers and 14 root ports, 304 devices in all.
  // The folder comes first because the world file is written into it, and it is removed only after
  // the platform is gone.
  WorkFolder folder("ostrel-peer");
  sim::SimPlatform platform(WriteCameraWorld(folder.path().string(), 220));
  for (auto _ : state) {
    ScanOnce(state);
  }
  // Read after the timed loop, so the count costs the figure nothing; it describes the last
  // iteration's report.
  std::ifstream report(folder.path() / "temp" / "hw_arch.xml");
  const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
  std::size_t nodes = 0;
  for (std::size_t at = text.find("<NodeName>"); at != std::string::npos;
       at = text.find("<NodeName>", at + 1)) {
    ++nodes;
  }
  state.counters["report_nodes"] = static_cast<double>(nodes);
  // The environment outlives this function, so the setting is cleared for the benchmarks that run
  // after it in this process.
  unsetenv(settings::kSysfsRoot.name);
}
BENCHMARK(BM_HardwareReport_FakeSysfs300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our report on this machine's /sys, and lshw's on the same machine.
void BM_HardwareReport_ThisMachine(benchmark::State& state) {
  // Cleared here as well, so the result does not depend on which benchmarks ran before or on what
  // the shell had set.
  unsetenv(settings::kSysfsRoot.name);
  WorkFolder folder("ostrel-peer");
  for (auto _ : state) {
    ScanOnce(state);
  }
}
BENCHMARK(BM_HardwareReport_ThisMachine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HardwareReport_ThisMachine_Lshw(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunProgram({"lshw", "-xml"})) {
      state.SkipWithError("lshw is not installed or failed (scripts/install-deps --bench installs it)");
      break;
    }
  }
}
// lshw works in a child process, whose CPU time the default clock does not count, so wall time is
// what can be compared.
BENCHMARK(BM_HardwareReport_ThisMachine_Lshw)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 200 MB file on loopback, from ostrel-update-server (which streams it) or from nginx: with our transfer
// worker, and with the curl tool.
class DownloadBench {
 public:
  static constexpr std::size_t kBytes = 200u * 1024 * 1024;
  enum Server { kUpdateServer, kNginx };

  explicit DownloadBench(Server server) {
    fs::create_directories(root_.path() / "files");
    std::ofstream file(root_.path() / "files" / "big.bin", std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) {
      // The low byte of i * 31 goes through all 256 values before it repeats; index 9 gives 279,
      // stored as 23.
      block[i] = static_cast<char>(i * 31);
    }
    // 200 blocks of 1 MiB make exactly kBytes. A block size that does not divide it would make the
    // file larger, and Complete would then fail for every download.
    for (std::size_t written = 0; written < kBytes; written += block.size()) {
      file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Closed before a server starts, so that the buffered end of the file is on disk when it is
    // first requested.
    file.close();
    const std::string files = (root_.path() / "files").string();
    // Exactly one of the two pointers is set, and url() and ServerPeakKb() tell the servers apart
    // by that.
    if (server == kNginx) {
      nginx_ = std::make_unique<testing_support::NginxServer>(files);
    } else {
      server_ = std::make_unique<testing_support::ServerProcess>(OSTREL_UPDATE_SERVER,
                                                                 std::vector<std::string>{"--root", files});
    }
  }
  std::string url() const {
    return "http://" + (nginx_ ? nginx_->host() : server_->host()) + "/upd/get?action=getfile&file=big.bin";
  }
  // The update server's peak resident memory so far, in KB (0 for nginx).
  long ServerPeakKb() const { return server_ ? StatusKb("VmHWM", std::to_string(server_->pid())) : 0; }
  std::string target() const { return (root_.path() / "copy.bin").string(); }
  bool Complete() const {
    std::error_code error;
    // For a missing file the size comes back as the largest value of its type, which never equals
    // kBytes. Only the size is compared, not the contents.
    return fs::file_size(target(), error) == kBytes;
  }

 private:
  // Declared first and so destroyed last: the server objects go before the folder they serve is
  // deleted.
  WorkFolder root_{"ostrel-download"};
  std::unique_ptr<testing_support::ServerProcess> server_;
  std::unique_ptr<testing_support::NginxServer> nginx_;
};

void DownloadWithOurWorker(benchmark::State& state, DownloadBench::Server server) {
  DownloadBench bench(server);
  // Peak memory from a reset high-water mark.
  ostrel::bench::ResetPeakMemory();
  // Taken after the bench is built, so making the file and starting the server do not count as the
  // worker's growth.
  const long before = StatusKb("VmRSS");
  for (auto _ : state) {
    HTTP_Downloader worker{testing_support::DownloadsFromEnvironment()};
    worker.SetURL(bench.url().c_str());
    worker.SetTargetFile(bench.target());
    // From the second iteration on, a full copy already lies at the target, so the size alone
    // would not reveal a failed transfer; Download's own result is needed too.
    if (!worker.Download() || !bench.Complete()) {
      state.SkipWithError("the download did not complete");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DownloadBench::kBytes));
  state.counters["peak_growth_kb"] = static_cast<double>(StatusKb("VmHWM") - before);
  // The server's mark is never reset, so this covers its whole life. It must be read while the
  // server runs, since its /proc entry goes with it.
  state.counters["server_peak_kb"] = static_cast<double>(bench.ServerPeakKb());
}

void DownloadWithCurl(benchmark::State& state, DownloadBench::Server server) {
  DownloadBench bench(server);
  for (auto _ : state) {
    // With -f an HTTP error gives a failing exit status instead of a saved error page. The time
    // includes starting curl.
    if (!RunProgram({"curl", "-s", "-f", "-o", bench.target(), bench.url()}) || !bench.Complete()) {
      state.SkipWithError("curl did not complete the download");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DownloadBench::kBytes));
}

void BM_Download200MB(benchmark::State& state) {
  DownloadWithOurWorker(state, DownloadBench::kUpdateServer);
}
// A fixed count makes both halves of a pair move the same 600 MiB.
BENCHMARK(BM_Download200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Download200MB_Curl(benchmark::State& state) {
  DownloadWithCurl(state, DownloadBench::kUpdateServer);
}
BENCHMARK(BM_Download200MB_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Download200MB_Nginx(benchmark::State& state) {
  DownloadWithOurWorker(state, DownloadBench::kNginx);
}
BENCHMARK(BM_Download200MB_Nginx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Download200MB_Nginx_Curl(benchmark::State& state) {
  DownloadWithCurl(state, DownloadBench::kNginx);
}
// Neither end of this transfer is our code, which makes it the reference for the other three
// downloads.
BENCHMARK(BM_Download200MB_Nginx_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace ostrel::bench
