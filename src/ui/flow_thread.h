#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <thread>

namespace ostrel {

// The thread a flow of the window (an update, a test) runs on. A run counts as under way until its end has
// been told on the window thread, after its thread was joined there, so that a new run never meets the end
// of an old one.
class FlowThread {
 public:
  FlowThread() = default;
  ~FlowThread() { WaitUntilEnded(); }
  FlowThread(const FlowThread&) = delete;
  FlowThread& operator=(const FlowThread&) = delete;

  // What the window thread does once the flow's work has ended.
  using Then = std::function<void()>;

  // Runs `work` on the flow's thread and what it returns on the window thread; false while a run is under
  // way.
  bool Start(std::function<Then()> work);
  bool Running() const { return running_; }
  // Runs `task` on the window thread, from any thread.
  void Post(std::function<void()> task);
  // Runs the window's events until the run has ended and its end was told (the flow's questions need the
  // window thread).
  void WaitUntilEnded();

 private:
  void Join();

  QObject receiver_;  // lives on the window thread: the run's end is posted to it
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace ostrel
