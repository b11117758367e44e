#include "debugcapture/debug_log_monitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include "diagnostics/diagnostic_report.h"
#include "inventory/controller_fixture.h"
#include "platform/debug_channel.h"
#include "platform/processes.h"

namespace ostrel {
namespace {

// A channel of this test process alone, so that parallel tests do not share lines.
class DebugChannelTest : public testing::Test {
 protected:
  DebugChannelTest() {
    setenv("OSTREL_DEBUG_CHANNEL", ("ostrel-test-" + std::to_string(getpid())).c_str(), 1);
  }
  ~DebugChannelTest() override { unsetenv("OSTREL_DEBUG_CHANNEL"); }

  // Waits until the log holds `count` entries (lines cross the channel asynchronously).
  static std::vector<DebugLogEntry> WaitFor(const DebugLogMonitor& log, std::size_t count) {
    for (int i = 0; i < 200 && log.Entries().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return log.Entries();
  }

  static void WriteFromAnotherProcess(const std::string& text) {
    ASSERT_EQ(std::system((std::string(OSTREL_DEBUG_WRITE) + " '" + text + "'").c_str()), 0);
  }
};

TEST_F(DebugChannelTest, KeepsOwnLinesAndOthersOnlyWhenAsked) {
  LinuxProcesses processes;
  DebugLogMonitor log(&processes);
  ASSERT_EQ(log.Start(), 0u);
  EXPECT_TRUE(log.IsStarted());
  ChannelDebugOutput own;
  own.OutputDebugStringA("veAPI: own line");
  WriteFromAnotherProcess("dropped line");
  own.OutputDebugStringA("veAPI: second own line");
  std::vector<DebugLogEntry> entries = WaitFor(log, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  entries = log.Entries();
  ASSERT_EQ(entries.size(), 2u) << "a line of another process is dropped";
  EXPECT_EQ(entries[0].msg, "veAPI: own line");
  EXPECT_EQ(entries[1].msg, "veAPI: second own line");
  EXPECT_EQ(entries[0].process_id, static_cast<std::uint32_t>(getpid()));

  log.all_processes = 1;
  WriteFromAnotherProcess("from another program");
  entries = WaitFor(log, 3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].msg, "from another program");
  // A writer that has ended is named by what is left of it: its short name while it is a zombie, or
  // "Unknown" once it is gone.
  EXPECT_TRUE(entries[2].process.rfind("ostrel-debug-wr", 0) == 0 || entries[2].process == "Unknown")
      << entries[2].process;
  EXPECT_NE(entries[2].process_id, static_cast<std::uint32_t>(getpid()));

  log.Stop();
  log.Stop();                                   // safe twice
  own.OutputDebugStringA("nobody reads this");  // no reader: dropped at once, nothing blocks
}

// The channel's objects live only while a reader does: a writer without one (ostrelctl, a writer after the
// window has closed) makes none, and the last reader to go takes them away.
TEST_F(DebugChannelTest, AWriterWithoutAReaderLeavesNoObject) {
  const std::string prefix = debug_channel::Name("").substr(1);
  const auto objects = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
      if (entry.path().filename().string().find(prefix) != std::string::npos) {
        found.push_back(entry.path().filename().string());
      }
    }
    return found;
  };
  {
    ChannelDebugOutput writer;
    writer.OutputDebugStringA("nobody reads this");
  }
  EXPECT_EQ(objects(), std::vector<std::string>{});

  LinuxProcesses processes;
  DebugLogMonitor log(&processes);
  ASSERT_EQ(log.Start(), 0u);
  EXPECT_EQ(objects().size(), 4u);
  ChannelDebugOutput writer;
  writer.OutputDebugStringA("read");
  ASSERT_EQ(WaitFor(log, 1).size(), 1u);
  log.Stop();
  writer.OutputDebugStringA("after the reader");
  EXPECT_EQ(objects(), std::vector<std::string>{});
}

TEST_F(DebugChannelTest, ReportCarriesTheLogOrItsFailure) {
  testing_support::TempFolder folder;
  testing_support::RecordingProcesses processes;
  CycleServices services;
  sim::SimPlatform platform(folder.Write("w.xml", "<ostrel_scenario/>"));
  veCam_Controller controller(platform.ports(), services);
  HwItemTree tree;
  DebugLogMonitor log(&processes);
  DiagnosticReport report(controller, tree);
  ASSERT_TRUE(report.SaveReport(folder / "not_started.xml", &log));
  EXPECT_NE(testing_support::ReadFile(folder / "not_started.xml")
                .find("<dbg_log>\n        <dbg_msg>Failed to initialize debug message logging.</dbg_msg>"),
            std::string::npos);

  ASSERT_EQ(log.Start(), 0u);
  ChannelDebugOutput own;
  own.OutputDebugStringA("veAPI: <tag> & more");
  WaitFor(log, 1);
  ASSERT_TRUE(report.SaveReport(folder / "started.xml", &log));
  const std::string text = testing_support::ReadFile(folder / "started.xml");
  EXPECT_NE(text.find("<dbg_log time=\"" + log.header() + "\">"), std::string::npos);
  EXPECT_NE(text.find("<msg>veAPI: &lt;tag&gt; &amp; more</msg>"), std::string::npos);
  EXPECT_NE(text.find("<process>process" + std::to_string(getpid()) + "</process>"), std::string::npos);
  EXPECT_EQ(log.header().rfind("Debug Log started 20", 0), 0u);
  EXPECT_FALSE(report.SaveReport("", &log)) << "an empty path writes nothing and says so";
}

TEST_F(DebugChannelTest, TwoReadersShareTheLinesAndStopPromptly) {
  LinuxProcesses processes;
  DebugLogMonitor first(&processes);
  DebugLogMonitor second(&processes);
  ASSERT_EQ(first.Start(), 0u);
  ASSERT_EQ(second.Start(), 0u) << "a second reader opens the same channel";
  ChannelDebugOutput own;
  for (int i = 0; i < 20; ++i) {
    own.OutputDebugStringA(("line " + std::to_string(i)).c_str());
  }
  for (int i = 0; i < 200 && first.Entries().size() + second.Entries().size() < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(first.Entries().size() + second.Entries().size(), 20u) << "each line reaches one reader";
  const auto start = std::chrono::steady_clock::now();
  first.Stop();
  second.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
      << "each stop ends within one wait";
}

// Exposes the line handler to feed lines without the channel.
class FedLog : public DebugLogMonitor {
 public:
  using DebugLogMonitor::DebugLogMonitor;
  using DebugLogMonitor::OnDebugString;
};

// A process list whose names the test changes, counting the lookups of each process.
class CountingProcesses : public testing_support::RecordingProcesses {
 public:
  std::optional<std::string> ProcessName(std::uint32_t pid) override {
    ++lookups[pid];
    const auto named = names.find(pid);
    return named != names.end() ? std::optional<std::string>(named->second) : std::nullopt;
  }
  std::optional<std::uint64_t> ProcessStartTime(std::uint32_t pid) override {
    ++start_reads[pid];
    const auto started = starts.find(pid);
    return started != starts.end() ? std::optional<std::uint64_t>(started->second) : std::nullopt;
  }
  std::map<std::uint32_t, std::string> names;
  std::map<std::uint32_t, std::uint64_t> starts;
  std::map<std::uint32_t, int> lookups;
  std::map<std::uint32_t, int> start_reads;
};

std::vector<std::string> NamesOf(const std::vector<DebugLogEntry>& entries) {
  std::vector<std::string> names;
  for (const DebugLogEntry& entry : entries) {
    names.push_back(entry.process);
  }
  return names;
}

// A process's name is looked up once and kept; one that cannot be opened is "Unknown" and asked again, so
// that it gets its name once it can be opened.
TEST(DebugLogTest, ProcessNamesAreCachedButUnknownOnesAreNot) {
  CountingProcesses processes;
  processes.names[7] = "first";
  FedLog log(&processes);
  log.OnDebugString(4242, "a");
  log.OnDebugString(7, "b");
  log.OnDebugString(4242, "c");
  processes.names[7] = "renamed";
  processes.names[4242] = "late";
  log.OnDebugString(7, "d");
  log.OnDebugString(4242, "e");
  const std::vector<DebugLogEntry> entries = log.Entries();
  ASSERT_EQ(entries.size(), 5u);
  std::vector<std::string> names;
  for (const DebugLogEntry& entry : entries) {
    names.push_back(entry.process);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Unknown", "first", "Unknown", "first", "late"}));
  EXPECT_EQ(processes.lookups[7], 1) << "cached after the first line";
  EXPECT_EQ(processes.lookups[4242], 3) << "asked for every line until it has a name";
}

// The system hands a process id out again once its process has ended: the later writer's lines carry its own
// name, not the one kept for the ended process. A writer gone before its line is read keeps the name known.
// A writer's start time is read once a second at most, however many lines it writes (the system never hands
// its id out again so soon).
TEST(DebugLogTest, AReusedProcessIdIsNamedForItsNewProcess) {
  CountingProcesses processes;
  testing_support::FakeClock clock;
  processes.names[42] = "a";
  processes.starts[42] = 1000;
  FedLog log(&processes, &clock);
  log.OnDebugString(42, "from a");
  clock.SleepMs(DebugLogMonitor::kRecheckMs);
  processes.starts.erase(42);  // a has ended, its line read just after
  log.OnDebugString(42, "a's last");
  clock.SleepMs(DebugLogMonitor::kRecheckMs);
  processes.names[42] = "b";
  processes.starts[42] = 2500;
  log.OnDebugString(42, "from b");
  for (int i = 0; i < 1000; ++i) {
    log.OnDebugString(42, "b again");
  }
  EXPECT_EQ(processes.start_reads[42], 3) << "the lines within a second read no start time";
  clock.SleepMs(DebugLogMonitor::kRecheckMs);
  log.OnDebugString(42, "b a second later");
  EXPECT_EQ(processes.start_reads[42], 4);
  const std::vector<std::string> names = NamesOf(log.Entries());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"a", "a", "b", "b"}));
  EXPECT_EQ(names.back(), "b");
  EXPECT_EQ(processes.lookups[42], 2) << "one lookup for each process";
}

// Writers come and go all day: the names kept stay within their bound, and a writer still running is
// named again after they were let go.
TEST(DebugLogTest, KeptNamesAreBounded) {
  CountingProcesses processes;
  for (std::uint32_t pid = 1; pid <= DebugLogMonitor::kMaxNames + 1; ++pid) {
    processes.names[pid] = "w" + std::to_string(pid);
    processes.starts[pid] = pid;
  }
  FedLog log(&processes);
  for (std::uint32_t pid = 1; pid <= DebugLogMonitor::kMaxNames + 1; ++pid) {
    log.OnDebugString(pid, "x");
  }
  log.OnDebugString(1, "again");
  EXPECT_EQ(log.Entries().back().process, "w1");
  EXPECT_EQ(processes.lookups[1], 2) << "let go with the others when the bound was reached";
  EXPECT_EQ(processes.lookups[DebugLogMonitor::kMaxNames + 1], 1);
}

// /proc gives the start time also when the name holds spaces and parentheses; an ended process has none.
TEST(LinuxProcessesTest, StartTimeOfAProcessWithAnOddNameAndOfOneThatEnded) {
  LinuxProcesses processes;
  const std::optional<std::uint64_t> own = processes.ProcessStartTime(static_cast<std::uint32_t>(getpid()));
  ASSERT_TRUE(own.has_value());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_NAME, "a) 1 2 (b");
    const char byte = 1;
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const std::optional<std::uint64_t> started = processes.ProcessStartTime(static_cast<std::uint32_t>(child));
  EXPECT_EQ(processes.ProcessName(static_cast<std::uint32_t>(child)), "debugcapture_tests")
      << "its executable";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  ASSERT_TRUE(started.has_value());
  EXPECT_GE(*started, *own) << "started after this process";
  EXPECT_EQ(processes.ProcessStartTime(static_cast<std::uint32_t>(child)), std::nullopt);
}

// Another program's line and name may hold any bytes: they are kept as UTF-8, what is not as U+FFFD.
TEST(DebugLogTest, LinesAndNamesAreKeptAsUtf8) {
  CountingProcesses processes;
  processes.names[7] = "caf\xE9";
  FedLog log(&processes);
  log.OnDebugString(7, "\xED\xA0\x80 \xC3\xA9");
  const std::vector<DebugLogEntry> entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].process, "caf\xEF\xBF\xBD");
  EXPECT_EQ(entries[0].msg, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xC3\xA9");
}

// A process that floods the channel must not take the program's memory, or the report's size, with it:
// the newest lines are kept within both bounds, and the report says how many were dropped.
TEST_F(DebugChannelTest, AFloodKeepsTheNewestLinesAndCountsTheRest) {
  testing_support::TempFolder folder;
  testing_support::RecordingProcesses processes;
  FedLog log(&processes);
  ASSERT_EQ(log.Start(), 0u);
  for (std::size_t i = 0; i < DebugLogMonitor::kMaxLines + 7; ++i) {
    log.OnDebugString(99, std::to_string(i).c_str());
  }
  std::vector<DebugLogEntry> entries = log.Entries();
  ASSERT_EQ(entries.size(), DebugLogMonitor::kMaxLines);
  EXPECT_EQ(entries.front().msg, "7") << "the oldest went";
  EXPECT_EQ(log.dropped(), 7u);

  // Long lines meet the text bound first.
  const std::string long_line(1000, 'x');
  for (std::size_t i = 0; i < 70000; ++i) {
    log.OnDebugString(99, long_line.c_str());
  }
  const std::size_t kept = DebugLogMonitor::kMaxTextBytes / 1000;
  EXPECT_EQ(log.Entries().size(), kept);
  EXPECT_EQ(log.dropped(), 7u + DebugLogMonitor::kMaxLines + 70000 - kept);

  CycleServices services;
  sim::SimPlatform platform(folder.Write("w.xml", "<ostrel_scenario/>"));
  veCam_Controller controller(platform.ports(), services);
  HwItemTree tree;
  ASSERT_TRUE(DiagnosticReport(controller, tree).SaveReport(folder / "flood.xml", &log));
  EXPECT_NE(testing_support::ReadFile(folder / "flood.xml")
                .find("<dbg_log time=\"" + log.header() + "\" dropped_lines=\"" +
                      std::to_string(log.dropped()) + "\">"),
            std::string::npos);
}

TEST(DebugLogTest, ArrivalTimes) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(DebugLogMonitor::ArrivalTime(36000600), "10:00:00.600");
  EXPECT_EQ(DebugLogMonitor::ArrivalTime(36001005), "10:00:01.5");
  EXPECT_EQ(DebugLogMonitor::ArrivalTime(36001250), "10:00:01.250");
  EXPECT_EQ(DebugLogMonitor::ArrivalTime(36002000), "10:00:02.0");
  unsetenv("TZ");
  tzset();
}

// Another user who makes the channel's objects first, open to all, would read the user's lines and forge
// others. Each object that is not the user's alone is refused, with its name and why.
class SquattedChannelTest : public DebugChannelTest, public testing::WithParamInterface<const char*> {};

TEST_P(SquattedChannelTest, AnObjectOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "handing an object to another user needs root";
  }
  const std::string object = GetParam();
  const std::string name = debug_channel::Name(object.c_str());
  std::string file;
  if (object.find("READY") != std::string::npos) {
    sem_t* semaphore = sem_open(name.c_str(), O_CREAT, 0666, 0);
    ASSERT_NE(semaphore, SEM_FAILED);
    sem_close(semaphore);
    file = "/dev/shm/sem." + name.substr(1);
  } else {
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    file = "/dev/shm" + name;
  }
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  DebugChannelReader reader;
  EXPECT_EQ(reader.Open(), EPERM);
  EXPECT_EQ(reader.problem(), name + ": it belongs to user 65534, not to user 0");
  // A writer does not hand its lines to it either.
  ChannelDebugOutput writer;
  writer.OutputDebugStringA("secret");
  reader.Close();
  DebugChannelObjects::Unlink();
}

INSTANTIATE_TEST_SUITE_P(Objects, SquattedChannelTest,
                         testing::Values("DBWIN_BUFFER", "DBWIN_READER", "DBWIN_BUFFER_READY",
                                         "DBWIN_DATA_READY"));

// A writer of the same user who cuts the block short or leaves out the terminating zero must neither crash
// the reader nor make it read past the block.
TEST_F(DebugChannelTest, ACutOrUnterminatedBlockIsReadSafely) {
  DebugChannelReader reader;
  ASSERT_EQ(reader.Open(), 0);
  const std::string block_file = "/dev/shm" + debug_channel::Name("DBWIN_BUFFER");
  const auto post_raw = [&](const std::string& bytes) {
    const int fd = open(block_file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
    sem_t* data_ready = sem_open(debug_channel::Name("DBWIN_DATA_READY").c_str(), 0);
    sem_post(data_ready);
    sem_close(data_ready);
  };
  post_raw("");
  EXPECT_FALSE(reader.WaitForData(1000)) << "an empty block holds no line";
  post_raw(std::string("\x01\x02\x00\x00", 4) + std::string(5000, 'z'));
  ASSERT_TRUE(reader.WaitForData(1000));
  EXPECT_EQ(reader.ProcessId(), 0x201u);
  EXPECT_EQ(std::string(reader.Text()), std::string(4092, 'z')) << "the block's bytes at most, terminated";
  reader.BufferReady();
  ChannelDebugOutput writer;
  writer.OutputDebugStringA("after");
  ASSERT_TRUE(reader.WaitForData(1000)) << "the channel works on";
  EXPECT_STREQ(reader.Text(), "after");
  reader.BufferReady();
  reader.Close();
  EXPECT_FALSE(std::filesystem::exists(block_file)) << "the last reader removes the channel's objects";
}

}  // namespace
}  // namespace ostrel
