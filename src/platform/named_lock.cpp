/*
 * Excludes other threads through a mutex-guarded owner and depth, and other processes through
 * flock on one descriptor. TryLockFor claims the in-process ownership first and only then polls
 * the file lock, with one deadline for both waits. Each successful TryLockFor needs an Unlock from
 * the same thread, and the outermost one releases both levels.
 */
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
  static Mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<NamedLock>> registry GUARDED_BY(registry_mutex);
  const MutexLock registry_lock(registry_mutex);
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<NamedLock> existing = registry[name].lock();
  if (existing) {
    return existing;
  }
  // The registry mutex stays held here, so two threads cannot open the same name twice; flock
  // locks on separately opened descriptors would exclude each other even within this process.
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
  {
    MutexLock lock(state_mutex_);
    if (owner_ == std::this_thread::get_id()) {
      ++depth_;
      return Result::kLocked;
    }
    if (!released_.wait_until(lock, deadline, [this]() REQUIRES(state_mutex_) { return depth_ == 0; })) {
      return Result::kTimeout;
    }
    owner_ = std::this_thread::get_id();
    depth_ = 1;
  }
  const Result result = LockFile(deadline);
  if (result != Result::kLocked) {
    const MutexLock lock(state_mutex_);
    owner_ = std::thread::id();
    depth_ = 0;
    released_.notify_one();
  }
  return result;
}

NamedLock::Result NamedLock::LockFile(std::chrono::steady_clock::time_point deadline) {
  // Polled so that the wait keeps its bound.
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Result::kFailed;
    }
    // Checked after an attempt, so a time-out of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return Result::kHeldElsewhere;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Result::kLocked;
}

void NamedLock::Unlock() {
  const MutexLock lock(state_mutex_);
  if (owner_ != std::this_thread::get_id() || depth_ == 0) {
    return;  // not held by this thread
  }
  // Taken twice, depth_ goes 2, 1, 0, and the file is unlocked only at 0, before another thread
  // can claim the shared descriptor.
  if (--depth_ == 0) {
    flock(fd_, LOCK_UN);
    owner_ = std::thread::id();
    released_.notify_one();
  }
}

}  // namespace ostrel
