#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>

#include "ui/flow_thread.h"
#include "util/mutex.h"

namespace ostrel {

class AppSession;
class progBar;
class veCam;

// "Test Acquisition" as the window runs it: the test of one camera on a thread of its own, with the scan
// check off while it runs and its progress posted to a progress window.
class AcquisitionFlow {
 public:
  explicit AcquisitionFlow(AppSession& session) : session_(session) {}
  ~AcquisitionFlow() { WaitUntilEnded(); }

  // Starts the test; `ended` runs on the window thread once the test thread has ended.
  bool Start(veCam& camera, progBar& progress, std::function<void()> ended);
  bool Running() const { return thread_.Running(); }
  // The window closes: the test ends at its next image and shows no result box.
  void StopForClose() { closing_ = true; }
  // The window asks whether to stop the test and close. Until the answer, a test that ends holds its result
  // box back: the box never lands on top of a question about a test that is no longer running, and after a
  // "Yes" it is not shown at all.
  void BeginCloseQuestion();
  void EndCloseQuestion();
  // On the test thread: whether the result box is wanted, once no close question is open.
  bool ResultWanted();
  // Runs the window's events until the test has ended (its last message box needs the window thread).
  void WaitUntilEnded();

 private:
  void Run(veCam& camera, progBar& progress);

  AppSession& session_;
  std::atomic<bool> closing_{false};
  Mutex mutex_;
  bool asking_ GUARDED_BY(mutex_) = false;
  std::condition_variable_any answered_;
  FlowThread thread_;  // last: gone first, after the test that uses the members above has ended
};

}  // namespace ostrel
