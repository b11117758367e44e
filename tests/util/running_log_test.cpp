// Where the running log's lines go.
#include "util/running_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

// Keeps one entry per Write, copied because the view is only lent for the call. It has no lock, so
// the threaded test relies on Log to call Write from one thread at a time.
class Collected : public LogSink {
 public:
  void Write(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

TEST(RunningLogTest, GoesToTheChosenSinkWhileItIsChosenAndWholeFromEveryThread) {
  Collected outer;
  {
    const LogTo to_outer(outer);
    Log("first %d\n", 1);
    Collected inner;
    {
      // The threads are joined inside this scope, so none of them can log after the inner sink is
      // deselected.
      const LogTo to_inner(inner);
      std::vector<std::thread> writers;
      for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
          for (int i = 0; i < 100; ++i) {
            Log("thread %d line %d\n", t, i);
          }
        });
      }
      for (std::thread& writer : writers) {
        writer.join();
      }
    }
    // 4 threads with 100 lines each; a line split over two writes would raise the count.
    EXPECT_EQ(inner.lines.size(), 400u);
    for (const std::string& line : inner.lines) {
      EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
      EXPECT_EQ(line.back(), '\n') << line;
    }
    // Leaving the inner scope has brought the outer sink back.
    Log("second\n");
  }
  EXPECT_EQ(outer.lines, (std::vector<std::string>{"first 1\n", "second\n"}));
  testing::internal::CaptureStdout();
  Log("back on standard output\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "back on standard output\n");
}

}  // namespace
}  // namespace ostrel
