#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel {

// A lock shared by every program that derives the same name: a lock file in the user's runtime folder (else
// in the user's own state folder), held with flock, so other processes wait for it; inside this process an
// owner thread and a depth, so the thread that holds it may take it again, as with a named system mutex.
// Every opener of a name in this process shares one object.
class NamedLock {
 public:
  enum class Result { kLocked, kTimeout, kFailed };

  // Creates or opens the lock of that name; null when its file cannot be created.
  static std::shared_ptr<NamedLock> Open(const std::string& name);
  // Why the folder of the lock files cannot be used, in words; empty when it can.
  static std::string FolderProblem();
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  Result TryLockFor(std::uint32_t timeout_ms);
  void Unlock();

  const std::string& file() const { return file_; }

 private:
  NamedLock(int fd, std::string file) : fd_(fd), file_(std::move(file)) {}

  std::mutex state_mutex_;
  std::condition_variable released_;
  std::thread::id owner_;  // guarded by state_mutex_
  int depth_ = 0;          // guarded by state_mutex_
  int fd_;
  std::string file_;
};

}  // namespace ostrel
