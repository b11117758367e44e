/*
 * Runs a flow's work on a std::thread and posts its end to the window thread's event loop, which
 * joins the thread.
 */
#include "ui/flow_thread.h"

#include <QCoreApplication>

namespace ostrel {

bool FlowThread::Start(std::function<Then()> work) {
  if (running_) {
    return false;
  }
  Join();
  running_ = true;
  thread_ = std::thread([this, work = std::move(work)] {
    Post([this, then = work()] {
      Join();
      // Cleared before then(), so that then() may itself call Start without being refused.
      running_ = false;
      if (then) {
        then();
      }
    });
  });
  return true;
}

void FlowThread::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(&receiver_, std::move(task), Qt::QueuedConnection);
}

void FlowThread::WaitUntilEnded() {
  while (running_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  Join();
}

void FlowThread::Join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace ostrel
