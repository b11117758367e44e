#include "debugcapture/debug_log_monitor.h"

#include <chrono>
#include <ctime>

#include "platform/clock.h"
#include "platform/processes.h"
#include "util/xml_text.h"

namespace ostrel {

namespace {

std::string LocalTime(std::time_t seconds, const char* format) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64] = {};
  std::strftime(text, sizeof text, format, &local);
  return text;
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DebugLogMonitor::DebugLogMonitor(Processes* processes, Clock* clock)
    : processes_(processes),
      clock_(clock),
      header_("Debug Log started " + LocalTime(std::time(nullptr), "%Y-%m-%d %X")) {}

DebugLogMonitor::~DebugLogMonitor() {
  // The base destructor's own Stop would come too late: the members would be gone and
  // OnDebugString would no longer reach this class.
  Stop();
}  // the capture ends before the entries go

std::string DebugLogMonitor::ArrivalTime(std::int64_t unix_ms) {
  // The remainder is not padded: 61042 ms ends in ".42" and 61005 ms in ".5".
  return LocalTime(static_cast<std::time_t>(unix_ms / 1000), "%X") + "." + std::to_string(unix_ms % 1000);
}

std::string DebugLogMonitor::GetProcessName(std::uint32_t process_id) {
  if (processes_ == nullptr) {
    return "Unknown";
  }
  const std::uint32_t now = clock_ != nullptr ? clock_->NowMs() : 0;
  {
    const MutexLock lock(mutex_);
    const auto cached = names_.find(process_id);
    if (cached != names_.end() && clock_ != nullptr && now - cached->second.checked_ms < kRecheckMs) {
      return cached->second.name;
    }
  }
  // A writer that has ended by now has no start time: its line most likely came just before its end, so
  // the name kept for its id stands.
  const std::optional<std::uint64_t> start = processes_->ProcessStartTime(process_id);
  {
    const MutexLock lock(mutex_);
    const auto cached = names_.find(process_id);
    if (cached != names_.end() && (!start || cached->second.start == start)) {
      cached->second.checked_ms = now;
      return cached->second.name;
    }
  }
  const std::optional<std::string> name = processes_->ProcessName(process_id);
  if (!name) {
    return "Unknown";
  }
  std::string kept = name->substr(0, 259);
  const MutexLock lock(mutex_);
  if (names_.size() >= kMaxNames && names_.find(process_id) == names_.end()) {
    names_.clear();  // the writers still running are looked up again
  }
  names_[process_id] = KnownProcess{start, kept, now};
  return kept;
}

void DebugLogMonitor::OnDebugString(std::uint32_t process_id, const char* text) {
  // Another program's line may hold any bytes: it is kept as the window and the report show it.
  DebugLogEntry entry{process_id, Utf8Text(GetProcessName(process_id)), ArrivalTime(NowMs()), Utf8Text(text)};
  const MutexLock lock(mutex_);
  text_bytes_ += entry.msg.size();
  entries_.push_back(std::move(entry));
  // A flood of lines must not take the program's memory (or the report's size) with it.
  while (entries_.size() > kMaxLines || text_bytes_ > kMaxTextBytes) {
    text_bytes_ -= entries_.front().msg.size();
    entries_.pop_front();
    ++dropped_;
  }
}

std::vector<DebugLogEntry> DebugLogMonitor::Entries() const {
  const MutexLock lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::uint64_t DebugLogMonitor::dropped() const {
  const MutexLock lock(mutex_);
  return dropped_;
}

}  // namespace ostrel
