#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "util/mutex.h"

namespace ostrel {

// SIGINT, SIGTERM and SIGHUP (Ctrl+C, systemd stopping a service, a terminal closed) end a run cleanly: they
// are blocked in every thread and taken by a thread of their own, which tells the run to end (the stop a
// Target sets); the run then ends as it does otherwise, so that its private folders and the debug channel's
// objects are removed and a firmware update runs to its end. A second signal ends the process at once.
class StopSignals {
 public:
  // Blocks the signals in this thread and in every thread started from now on: construct it first.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // What a signal does to the run while this lives (called on the signals' thread); a signal taken before
  // calls it at once. Forgotten when it goes, before the objects the stop reaches.
  class Target {
   public:
    Target(StopSignals* owner, std::function<void()> stop);
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

   private:
    StopSignals* owner_;
  };

  // The signal that stopped the run, or 0.
  int received() const { return received_.load(); }
  // 128 and the signal's number, as shells report a run a signal ended.
  int ExitCode() const { return 128 + received(); }
  // "SIGTERM" and the like.
  static std::string Name(int signal);

 private:
  void SetStop(std::function<void()> stop);
  void Wait();

  std::atomic<int> received_{0};
  std::atomic<bool> stopping_{false};
  Mutex mutex_;
  std::function<void()> stop_ GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace ostrel
