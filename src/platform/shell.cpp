#include "platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "util/mutex.h"

extern char** environ;

namespace ostrel {

namespace {

// How a spawned program ended, shared by its waiter and whoever waits for it.
struct Ending {
  Mutex mutex;
  std::condition_variable_any ended;
  std::optional<int> status GUARDED_BY(mutex);
};

// The child's standard output and error on one descriptor, or left as ours.
class OutputActions {
 public:
  explicit OutputActions(int output_fd) : used_(output_fd >= 0) {
    posix_spawn_file_actions_init(&actions_);
    if (used_) {
      posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions_, output_fd, STDERR_FILENO);
    }
  }
  ~OutputActions() { posix_spawn_file_actions_destroy(&actions_); }
  OutputActions(const OutputActions&) = delete;
  OutputActions& operator=(const OutputActions&) = delete;
  const posix_spawn_file_actions_t* get() const { return used_ ? &actions_ : nullptr; }

 private:
  posix_spawn_file_actions_t actions_;
  bool used_;
};

// A started program gets no blocked signals of ours (the run takes SIGINT and SIGTERM on a thread of its
// own): Ctrl+C and SIGTERM reach it as they would from a shell.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Spawns `path` with argv[0] `name`; a waiter collects its end so that it does not linger as a zombie, and
// puts it into `ending` when given.
bool Spawn(const std::string& path, const std::string& name, const std::vector<std::string>& arguments,
           bool search, std::shared_ptr<Ending> ending = nullptr, int output_fd = -1) {
  std::vector<std::string> storage;
  storage.reserve(arguments.size() + 1);
  storage.push_back(name);
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const OutputActions output(output_fd);
  const SpawnAttributes attributes;
  const int spawned =
      search ? posix_spawnp(&pid, path.c_str(), output.get(), attributes.get(), argv.data(), environ)
             : posix_spawn(&pid, path.c_str(), output.get(), attributes.get(), argv.data(), environ);
  if (spawned != 0) {
    return false;
  }
  std::thread([pid, ending] {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, 0);
    if (ending) {
      const MutexLock lock(ending->mutex);
      ending->status = ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      ending->ended.notify_all();
    }
  }).detach();
  return true;
}

}  // namespace

bool LinuxShell::StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  return Spawn(program, program, arguments, true);
}

bool LinuxShell::StartProgramFile(int fd, const std::string& name, const std::vector<std::string>& arguments,
                                  int output_fd) {
  // The child runs the file through its own copy of the descriptor (kept open across exec, so that an
  // interpreter of a script reads the same file); the parent's copy goes at once.
  const int inherited = fcntl(fd, F_DUPFD, 3);
  if (inherited < 0) {
    return false;
  }
  const bool started =
      Spawn("/proc/self/fd/" + std::to_string(inherited), name, arguments, false, nullptr, output_fd);
  close(inherited);
  return started;
}

std::optional<int> LinuxShell::StartProgramAndWait(const std::string& program,
                                                   const std::vector<std::string>& arguments,
                                                   std::uint32_t wait_ms) {
  const auto ending = std::make_shared<Ending>();
  if (!Spawn(program, program, arguments, true, ending)) {
    return -1;
  }
  MutexLock lock(ending->mutex);
  ending->ended.wait_for(lock, std::chrono::milliseconds(wait_ms),
                         [&]() REQUIRES(ending->mutex) { return ending->status.has_value(); });
  return ending->status;
}

}  // namespace ostrel
