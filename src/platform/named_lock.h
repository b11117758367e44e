#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "util/mutex.h"

namespace ostrel {

// A lock shared by every program that derives the same name: across processes a descriptor that every
// program of every user opens alike (a camera's device node, handed in by whoever opens the lock), held with
// flock, so other processes wait for it; inside this process an owner thread and a depth, so the thread
// that holds it may take it again, as with a named system mutex. Every opener of a name in this process
// shares one object.
class NamedLock {
 public:
  // kTimeout: another thread of this program held it all the time; kHeldElsewhere: another program did.
  enum class Result { kLocked, kTimeout, kHeldElsewhere, kFailed };

  // Opens the lock of that name: the one this process holds already, else one over the descriptor `open_file`
  // gives (its owner from then on); null when that fails.
  static std::shared_ptr<NamedLock> Open(const std::string& name, const std::function<int()>& open_file);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  Result TryLockFor(std::uint32_t timeout_ms);
  void Unlock();

 private:
  explicit NamedLock(int fd) : fd_(fd) {}

  // The file lock of the other programs, polled until the deadline.
  Result LockFile(std::chrono::steady_clock::time_point deadline);

  Mutex state_mutex_;
  std::condition_variable_any released_;
  std::thread::id owner_ GUARDED_BY(state_mutex_);
  int depth_ GUARDED_BY(state_mutex_) = 0;
  int fd_;
};

}  // namespace ostrel
