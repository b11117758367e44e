#include "platform/shell.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ostrel {
namespace {

// The children of this process that ended and were never collected.
int Zombies() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
      continue;
    }
    // "pid (name) S ppid ...": the fields after the name.
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %ld", &state, &parent) == 2 && state == 'Z' &&
        parent == getpid()) {
      ++zombies;
    }
  }
  return zombies;
}

TEST(LinuxShellTest, StartedProgramsAreCollectedWhenTheyEnd) {
  LinuxShell shell;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(shell.StartProgram("/bin/true", {}));
  }
  EXPECT_FALSE(shell.StartProgram("/nonexistent/viewer", {}));
  int zombies = 0;
  for (int i = 0; i < 100 && (zombies = Zombies()) > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Zombies(), 0);
}

// A program that hands work on and ends is waited for, within a bound: its status, none while it still runs,
// -1 when it cannot be started.
// The run blocks SIGINT and SIGTERM to take them on a thread of its own; what it starts gets none blocked.
TEST(LinuxShellTest, StartedProgramsGetNoBlockedSignals) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &before), 0);
  LinuxShell shell;
  EXPECT_EQ(shell.StartProgramAndWait("sh", {"-c", "grep -q '^SigBlk:\\s*0*$' /proc/self/status"}, 5000), 0);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(LinuxShellTest, WaitsForAProgramsEndWithinTheBound) {
  LinuxShell shell;
  EXPECT_EQ(shell.StartProgramAndWait("/bin/true", {}, 5000), 0);
  EXPECT_EQ(shell.StartProgramAndWait("sh", {"-c", "exit 3"}, 5000), 3);
  EXPECT_EQ(shell.StartProgramAndWait("/nonexistent/xdg-open", {}, 5000), -1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shell.StartProgramAndWait("sleep", {"1"}, 100), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "the bound holds";
}

}  // namespace
}  // namespace ostrel
