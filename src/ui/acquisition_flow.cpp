/*
 * Runs one camera's acquisition test on a thread of its own while the window keeps handling
 * events. Start hands Run to the flow thread; Run holds the scan check off around the test and
 * sends its progress through PostedProgress. The window thread steers the test through closing_
 * and asking_.
 */
#include "ui/acquisition_flow.h"

#include "app/app_session.h"
#include "diagnostics/acquisition_test.h"
#include "ui/small_dialogs.h"

namespace ostrel {

namespace {

// The test thread's progress updates, posted to the progress window on the window's thread.
class PostedProgress : public AcquisitionProgress {
 public:
  PostedProgress(progBar& window, AcquisitionFlow& flow, const std::atomic<bool>& closing)
      : view_(window), stop_(window.cancel_requested()), flow_(flow), closing_(closing) {}

  void Show() override {
    // The flag belongs to the window and outlives a test: a Stop left set earlier would still
    // count in StopRequested.
    stop_ = false;
    view_.Post([](progBar& window) {
      window.ShowStopButton("Stop");
      window.show();
    });
  }
  void SetCaption(const std::string& caption) override { view_.SetCaption(caption); }
  void Update(int position, const std::string& status) override {
    view_.SetPosition(position);
    view_.SetStatusText(status);
  }
  void Hide() override { view_.Hide(); }
  bool StopRequested() const override { return stop_ || closing_; }
  bool ResultWanted() const override { return flow_.ResultWanted(); }

 private:
  PostedProgBarView view_;
  std::atomic<bool>& stop_;  // the progress window's Stop button
  AcquisitionFlow& flow_;
  const std::atomic<bool>& closing_;
};

}  // namespace

bool AcquisitionFlow::Start(veCam& camera, progBar& progress, std::function<void()> ended) {
  if (thread_.Running()) {
    return false;
  }
  closing_ = false;
  return thread_.Start([this, &camera, &progress, ended = std::move(ended)] {
    Run(camera, progress);
    return ended;
  });
}

void AcquisitionFlow::Run(veCam& camera, progBar& progress) {
  // Off before the wait: in the other order a new poll could begin between the two.
  session_.scan_check_enabled = 0;
  if (!session_.WaitForPollDone()) {
    return;  // the poll did not end: no test, and the poll stays off
  }
  PostedProgress posted(progress, *this, closing_);
  AcquisitionTestRun run(session_.ports(), session_.controller().issues, posted);
  run.Run(camera);
  if (run.camera_held()) {
    session_.controller().RequestEnd(ProgramEnd::kCameraHeld);
  }
  session_.scan_check_enabled = 1;
}

void AcquisitionFlow::BeginCloseQuestion() {
  const MutexLock lock(mutex_);
  asking_ = true;
}

void AcquisitionFlow::EndCloseQuestion() {
  {
    const MutexLock lock(mutex_);
    asking_ = false;
  }
  answered_.notify_all();
}

bool AcquisitionFlow::ResultWanted() {
  MutexLock lock(mutex_);
  // The wait releases mutex_, so EndCloseQuestion can take it, and the loop checks again after a
  // spurious wakeup. closing_ is read only after the answer, so a StopForClose made before
  // EndCloseQuestion yields false.
  while (asking_) {
    answered_.wait(lock);
  }
  return !closing_;
}

void AcquisitionFlow::WaitUntilEnded() {
  thread_.WaitUntilEnded();
}

}  // namespace ostrel
