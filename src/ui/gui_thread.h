#pragma once

#include <QCoreApplication>
#include <QThread>

namespace ostrel {

// Runs `work` on the window (GUI) thread and waits for it; on that thread it runs at once. The window
// thread must not itself be waiting for the caller: it answers by running its event loop.
template <typename Work>
void OnGuiThread(Work work) {
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
  }
}

}  // namespace ostrel
