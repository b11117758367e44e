#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace ostrel {

class DebugChannelReader;

// A reader of the debugger-output channel: receives every line written by any process of this user,
// keeps or drops it by its process id, and hands the kept lines to OnDebugString on its capture thread.
class DebugMonitor {
 public:
  DebugMonitor();
  virtual ~DebugMonitor();
  DebugMonitor(const DebugMonitor&) = delete;
  DebugMonitor& operator=(const DebugMonitor&) = delete;

  // 0 on success, else the error code of the step that failed.
  unsigned Start();
  // Ends the capture and releases the channel; safe to call more than once.
  void Stop();
  bool IsStarted() const { return started_ != 0; }

  // Nonzero: keep every process's lines; 0: only this program's own.
  std::atomic<std::int32_t> all_processes{0};

 protected:
  // One kept line; the text is valid only during the call.
  virtual void OnDebugString(std::uint32_t process_id, const char* text);

 private:
  void Capture();

  std::unique_ptr<DebugChannelReader> channel_;
  std::thread capture_;
  std::atomic<std::int32_t> stop_{0};
  std::uint32_t own_process_id_ = 0;
  std::atomic<std::int32_t> started_{0};
};

}  // namespace ostrel
