#pragma once

#include <atomic>
#include <functional>

#include "ui/flow_thread.h"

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
  // Runs the window's events until the test has ended (its last message box needs the window thread).
  void WaitUntilEnded();

 private:
  void Run(veCam& camera, progBar& progress);

  AppSession& session_;
  std::atomic<bool> closing_{false};
  FlowThread thread_;  // last: gone first, after the test that uses the members above has ended
};

}  // namespace ostrel
