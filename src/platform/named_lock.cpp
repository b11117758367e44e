#include "platform/named_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "util/running_log.h"

namespace ostrel {

std::shared_ptr<NamedLock> NamedLock::Open(const std::string& name, const std::function<int()>& open_file) {
  // The lock objects of this process, by name: one per name while anyone holds it open.
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<NamedLock>> registry;
  const std::lock_guard<std::mutex> registry_lock(registry_mutex);
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<NamedLock> existing = registry[name].lock();
  if (existing) {
    return existing;
  }
  const int fd = open_file();
  if (fd < 0) {
    Log("The lock of %s cannot be opened: %s\n", name.c_str(), std::strerror(errno));
    return nullptr;
  }
  std::shared_ptr<NamedLock> lock(new NamedLock(fd));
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
      result = Result::kHeldElsewhere;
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
