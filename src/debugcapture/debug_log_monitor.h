#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "debugcapture/debug_monitor.h"
#include "util/mutex.h"

namespace ostrel {

class Clock;
class Processes;

struct DebugLogEntry {
  std::uint32_t process_id = 0;
  std::string process;
  std::string time;
  std::string msg;
};

// Keeps the captured debug lines in memory (the newest, within a bound), with their arrival time and the
// writing process, for the diagnostic report.
class DebugLogMonitor : public DebugMonitor {
 public:
  // `clock` times the checks of a writer's start time (none: every line checks).
  explicit DebugLogMonitor(Processes* processes, Clock* clock = nullptr);
  ~DebugLogMonitor() override;

  const std::string& header() const { return header_; }
  std::vector<DebugLogEntry> Entries() const;
  // The log keeps the newest lines: at most kMaxLines of them, and at most kMaxTextBytes of text; the older
  // ones are dropped and counted.
  static constexpr std::size_t kMaxLines = 100000;
  static constexpr std::size_t kMaxTextBytes = 64u << 20;
  std::uint64_t dropped() const;
  // The writing process's name, kept for its id and start time: a process id the system hands out again is
  // looked up anew. At most kMaxNames are kept; "Unknown" when the process cannot be looked at. A writer's
  // start time is read when its id is new and then at most once a kRecheckMs: the system hands an id out
  // again only after all others (pid_max of them), never within a second of the last line of its process,
  // and a flood of lines must not cost a /proc read each.
  std::string GetProcessName(std::uint32_t process_id);
  static constexpr std::size_t kMaxNames = 4096;
  static constexpr std::uint32_t kRecheckMs = 1000;

  // "%X" of the local time of day, ".", and the milliseconds without leading zeros.
  static std::string ArrivalTime(std::int64_t unix_ms);

 protected:
  void OnDebugString(std::uint32_t process_id, const char* text) override;

 private:
  Processes* processes_;
  Clock* clock_;
  std::string header_;
  mutable Mutex mutex_;
  std::deque<DebugLogEntry> entries_ GUARDED_BY(mutex_);
  std::size_t text_bytes_ GUARDED_BY(mutex_) = 0;  // of the entries kept
  std::uint64_t dropped_ GUARDED_BY(mutex_) = 0;
  struct KnownProcess {
    std::optional<std::uint64_t> start;
    std::string name;
    std::uint32_t checked_ms = 0;  // when its start time was last read
  };
  std::map<std::uint32_t, KnownProcess> names_ GUARDED_BY(mutex_);
};

}  // namespace ostrel
