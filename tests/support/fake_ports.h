#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/processes.h"
#include "platform/prompts.h"
#include "util/mutex.h"

namespace ostrel::testing_support {

// Message boxes that record their title and text and answer as told.
class RecordingPrompts : public Prompts {
 public:
  PromptAnswer MessageBox(const std::string& title, const std::string& text, PromptIcon,
                          PromptButtons) override {
    {
      const MutexLock lock(mutex_);
      boxes_.push_back(title + "|" + text);
    }
    if (while_open) {
      while_open(text);
    }
    const MutexLock lock(mutex_);
    if (!script.empty()) {
      const PromptAnswer next = script.front();
      script.erase(script.begin());
      return next;
    }
    return answer;
  }
  bool ConfigureProxy(ProxySettings* proxy) override {
    const MutexLock lock(mutex_);
    boxes_.push_back("Ostrel Proxy Configuration|" + proxy->server);
    if (answer == PromptAnswer::kCancel || answer == PromptAnswer::kNo) {
      return false;
    }
    *proxy = proxy_answer;
    return true;
  }
  std::vector<std::string> boxes() const {
    const MutexLock lock(mutex_);
    return boxes_;
  }
  void Clear() {
    const MutexLock lock(mutex_);
    boxes_.clear();
  }

  std::vector<PromptAnswer> script;  // answers of the next boxes, in order; then `answer`
  // Runs while a box is open, before it is answered, on the thread that shows it (set it before the boxes).
  std::function<void(const std::string& text)> while_open;
  PromptAnswer answer = PromptAnswer::kOk;
  ProxySettings proxy_answer;  // what the proxy dialog returns on OK

 private:
  mutable Mutex mutex_;
  std::vector<std::string> boxes_ GUARDED_BY(mutex_);
};

// A process list the test sets, and an exit that records its code instead of ending the test.
class RecordingProcesses : public Processes {
 public:
  std::optional<std::vector<std::string>> ListProcessNames(int*) override {
    const MutexLock lock(mutex_);
    return names_;
  }
  std::optional<std::string> ProcessName(std::uint32_t pid) override {
    return pid == 4242 ? std::optional<std::string>()
                       : std::optional<std::string>("process" + std::to_string(pid));
  }
  std::optional<std::uint64_t> ProcessStartTime(std::uint32_t) override { return std::nullopt; }
  void ExitProcess(int code) override { exit_code = code; }
  void SetNames(std::vector<std::string> names) {
    const MutexLock lock(mutex_);
    names_ = std::move(names);
  }

  std::atomic<int> exit_code{-1};

 private:
  Mutex mutex_;
  std::vector<std::string> names_ GUARDED_BY(mutex_);
};

// A clock that moves only when waited on, by the time waited, plus `step` per reading.
class FakeClock : public Clock {
 public:
  std::uint32_t NowMs() override { return now_ += step; }
  void SleepMs(std::uint32_t ms) override { now_ += ms; }

  std::atomic<std::uint32_t> step{0};

 private:
  std::atomic<std::uint32_t> now_{0};
};

class RecordingDebugOutput : public DebugOutput {
 public:
  void OutputDebugStringA(const char* text) override {
    const MutexLock lock(mutex_);
    lines_.push_back(text);
  }
  std::vector<std::string> lines() const {
    const MutexLock lock(mutex_);
    return lines_;
  }

 private:
  mutable Mutex mutex_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
};

}  // namespace ostrel::testing_support
