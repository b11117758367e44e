#pragma once

#include <QCoreApplication>
#include <QThread>
#include <atomic>

namespace ostrel {

// Runs `work` on the window (GUI) thread and waits for it; on that thread it runs at once. The window
// thread must not itself be waiting for the caller: it answers by running its event loop.
template <typename Work>
void OnGuiThread(Work work) {
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
    work();
  } else {
    // Qt's own hand-over is not visible to ThreadSanitizer; the flag makes the work's writes (the answers the
    // caller reads) visibly happen before the caller goes on.
    std::atomic<bool> done{false};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          work();
          done.store(true, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    (void)done.load(std::memory_order_acquire);
  }
}

}  // namespace ostrel
