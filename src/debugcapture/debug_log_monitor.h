#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "debugcapture/debug_monitor.h"

namespace ostrel {

class Processes;

struct DebugLogEntry {
  std::uint32_t process_id = 0;
  std::string process;
  std::string time;
  std::string msg;
};

// Keeps every captured debug line in memory, with its arrival time and the writing process, for the
// diagnostic report.
class DebugLogMonitor : public DebugMonitor {
 public:
  explicit DebugLogMonitor(Processes* processes);
  ~DebugLogMonitor() override;

  const std::string& header() const { return header_; }
  std::vector<DebugLogEntry> Entries() const;
  std::string GetProcessName(std::uint32_t process_id);

  // "%X" of the local time of day, ".", and the milliseconds without leading zeros.
  static std::string ArrivalTime(std::int64_t unix_ms);

 protected:
  void OnDebugString(std::uint32_t process_id, const char* text) override;

 private:
  Processes* processes_;
  std::string header_;
  mutable std::mutex mutex_;
  std::vector<DebugLogEntry> entries_;
  std::map<std::uint32_t, std::string> names_;
};

}  // namespace ostrel
