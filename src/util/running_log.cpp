#include "util/running_log.h"

#include <cstdarg>
#include <string>

#include "util/fixed_text.h"
#include "util/mutex.h"

namespace ostrel {

namespace {

// The sink in use and the lock that keeps each line whole.
struct Destination {
  Mutex mutex;
  StreamLogSink standard_output{stdout};
  LogSink* sink GUARDED_BY(mutex) = &standard_output;
};

Destination& TheDestination() {
  static Destination destination;
  return destination;
}

}  // namespace

void StreamLogSink::Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fflush(stream_);
}

void Log(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  Destination& destination = TheDestination();
  const MutexLock lock(destination.mutex);
  destination.sink->Write(text);
}

LogTo::LogTo(LogSink& sink) {
  Destination& destination = TheDestination();
  const MutexLock lock(destination.mutex);
  previous_ = destination.sink;
  destination.sink = &sink;
}

LogTo::~LogTo() {
  Destination& destination = TheDestination();
  const MutexLock lock(destination.mutex);
  destination.sink = previous_;
}

}  // namespace ostrel
