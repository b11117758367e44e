#include "ui/flow_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>

namespace ostrel {
namespace {

// A run whose work has ended still counts until its end was told on the window thread: a second start
// then would have met the first run's end (and, before, joined the new thread from the window thread).
TEST(FlowThreadTest, ARunIsUnderWayUntilItsEndWasToldOnTheWindowThread) {
  FlowThread thread;
  std::atomic<bool> worked{false};
  int told = 0;
  bool told_on_window_thread = false;
  ASSERT_TRUE(thread.Start([&]() -> FlowThread::Then {
    worked = true;
    return [&] {
      ++told;
      told_on_window_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
    };
  }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!worked && std::chrono::steady_clock::now() < deadline) {
    QThread::msleep(1);
  }
  ASSERT_TRUE(worked);
  EXPECT_TRUE(thread.Running());
  EXPECT_FALSE(thread.Start([] { return FlowThread::Then(); }));

  thread.WaitUntilEnded();
  EXPECT_FALSE(thread.Running());
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(told_on_window_thread);
  EXPECT_TRUE(thread.Start([] { return FlowThread::Then(); }));
  thread.WaitUntilEnded();
  EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace ostrel
