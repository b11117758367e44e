#pragma once

#include <cstdio>
#include <string_view>

namespace ostrel {

// The running log: exact printf-style texts, each written whole and at once, so that the order of lines from
// the window thread and the scan worker is the order in which they happened. They go to standard output
// unless the program's entry point has chosen another sink for its run.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the running log's lines go.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view text) = 0;
};

// Lines to a stream, flushed at once.
class StreamLogSink : public LogSink {
 public:
  explicit StreamLogSink(std::FILE* stream) : stream_(stream) {}
  void Write(std::string_view text) override;

 private:
  std::FILE* stream_;
};

// Lines nowhere.
class NullLogSink : public LogSink {
 public:
  void Write(std::string_view) override {}
};

// Makes `sink` the running log's destination while it lives; the one before comes back after it. An entry
// point makes it for its run: the sink must outlive every thread that logs.
class LogTo {
 public:
  explicit LogTo(LogSink& sink);
  ~LogTo();
  LogTo(const LogTo&) = delete;
  LogTo& operator=(const LogTo&) = delete;

 private:
  LogSink* previous_;
};

}  // namespace ostrel
