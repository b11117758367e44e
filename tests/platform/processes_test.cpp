// Which running programs may be the maker's programs holding this user's cameras.
#include "platform/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

extern char** environ;

namespace ostrel {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// A program started from a copy of sleep, killed when this goes; as user `uid` through setpriv when given.
class Running {
 public:
  Running(const std::string& program, int uid) {
    std::vector<std::string> words;
    if (uid >= 0) {
      words = {"/usr/bin/setpriv", "--reuid",           std::to_string(uid),
               "--regid",          std::to_string(uid), "--clear-groups"};
    }
    words.insert(words.end(), {program, "30"});
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }
  ~Running() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  pid_t pid_ = -1;
};

bool Listed(const std::string& name) {
  int error = 0;
  const auto names = LinuxProcesses().ListProcessNames(&error);
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

// Waits until the program has replaced setpriv, or gives up after 5 s.
void WaitForExec(const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      std::error_code error;
      if (fs::read_symlink(entry.path() / "exe", error).filename() == name) {
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A process known from earlier checks that starts another program in its place (a wrapper's exec) shows
// under that program's name within a few checks, though its process id stays. (The name is none of the
// maker's programs: runs of the program beside this test must not take it for one.)
TEST(LinuxProcessesTest, AProcessThatStartsAnotherProgramShowsUnderItsName) {
  testing_support::TempFolder folder;
  const std::string program = folder / "ostrel-exec-probe";
  fs::copy_file("/usr/bin/sleep", program);
  const std::string command = "sleep 0.4; exec " + program + " 30";
  std::vector<std::string> words = {"/bin/sh", "-c", command};
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t shell = -1;
  ASSERT_EQ(posix_spawn(&shell, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  LinuxProcesses processes;
  bool found = false;
  for (int check = 0; check < 50 && !found; ++check) {  // at most 10 s of checks every 200 ms
    int error = 0;
    const auto names = processes.ListProcessNames(&error);
    found = names && std::find(names->begin(), names->end(), "ostrel-exec-probe") != names->end();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
  EXPECT_TRUE(found);
}

// Another user's copy of a program named as the maker's does not count; an installed program (root's file
// no one else may change) and the user's own programs do, whoever runs them.
TEST(LinuxProcessesTest, OnlyOwnAndInstalledProgramsMayHoldTheCameras) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run a program as another user";
  }
  testing_support::TempFolder folder;
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string theirs = folder / "veSample";
  const std::string installed = folder / ("ostrel-installed-" + std::to_string(getpid()));
  const std::string own = folder / ("ostrel-own-" + std::to_string(getpid()));
  for (const std::string& copy : {theirs, installed, own}) {
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);

  const Running their_program(theirs, kNobody);
  const Running installed_program(installed, kNobody);
  const Running own_program(own, -1);
  for (const std::string& path : {theirs, installed, own}) {
    WaitForExec(fs::path(path).filename());
  }
  EXPECT_FALSE(Listed("veSample")) << "another user's own copy";
  EXPECT_TRUE(Listed(fs::path(installed).filename())) << "root's file, run by another user";
  EXPECT_TRUE(Listed(fs::path(own).filename()));
}

}  // namespace
}  // namespace ostrel
