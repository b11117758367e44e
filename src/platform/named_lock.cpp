#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "util/private_files.h"
#include "util/running_log.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The user's runtime folder (private to the user by the system), else a folder in the user's own state
// folder. Never a folder of a name others could make first (as one in /tmp): whoever held it could stall or
// confuse every camera access.
std::string LockFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return std::string(runtime) + "/velmora-locks";
  }
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/ostrel/locks";
  }
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/state/ostrel/locks";
  }
  return "";
}

std::optional<fs::path> LockFolder() {
  const std::string problem = NamedLock::FolderProblem();
  if (!problem.empty()) {
    Log("%s\n", problem.c_str());
    return std::nullopt;
  }
  return fs::path(LockFolderPath());
}

// A file name for the lock name: no folder separators, and long names shortened by a hash so that a
// device path of any length fits.
std::string FileName(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    if (c == '/' || c == '\\') {
      c = '|';
    }
  }
  if (text.size() <= 200) {
    return text;
  }
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  return text.substr(0, 180) + "#" + std::to_string(hash);
}

}  // namespace

std::string NamedLock::FolderProblem() {
  const std::string folder = LockFolderPath();
  if (folder.empty()) {
    return "The camera lock folder cannot be chosen: neither XDG_RUNTIME_DIR nor HOME is set";
  }
  std::error_code error;
  fs::create_directories(fs::path(folder).parent_path(), error);
  const std::string problem = PrivateFolderProblem(folder);
  return problem.empty() ? "" : "The camera lock folder " + folder + " cannot be used: " + problem;
}

std::shared_ptr<NamedLock> NamedLock::Open(const std::string& name) {
  // The lock objects of this process, by name: one per name while anyone holds it open.
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<NamedLock>> registry;
  const std::lock_guard<std::mutex> registry_lock(registry_mutex);
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<NamedLock> existing = registry[name].lock();
  if (existing) {
    return existing;
  }
  const std::optional<fs::path> folder = LockFolder();
  if (!folder) {
    return nullptr;
  }
  const fs::path file = *folder / FileName(name);
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return nullptr;
  }
  std::shared_ptr<NamedLock> lock(new NamedLock(fd, file.string()));
  registry[name] = lock;
  return lock;
}

NamedLock::~NamedLock() {
  close(fd_);
}

NamedLock::Result NamedLock::TryLockFor(std::uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(state_mutex_);
  if (owner_ == std::this_thread::get_id()) {
    ++depth_;
    return Result::kLocked;
  }
  if (!released_.wait_until(lock, deadline, [this] { return depth_ == 0; })) {
    return Result::kTimeout;
  }
  owner_ = std::this_thread::get_id();
  depth_ = 1;
  lock.unlock();
  // The other programs: the file lock, polled so that the wait keeps its bound.
  Result result = Result::kLocked;
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      result = Result::kFailed;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result = Result::kTimeout;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (result != Result::kLocked) {
    lock.lock();
    owner_ = std::thread::id();
    depth_ = 0;
    released_.notify_one();
  }
  return result;
}

void NamedLock::Unlock() {
  const std::lock_guard<std::mutex> lock(state_mutex_);
  if (owner_ != std::this_thread::get_id() || depth_ == 0) {
    return;  // not held by this thread
  }
  if (--depth_ == 0) {
    flock(fd_, LOCK_UN);
    owner_ = std::thread::id();
    released_.notify_one();
  }
}

}  // namespace ostrel
