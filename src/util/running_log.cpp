#include "util/running_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "util/fixed_text.h"

namespace ostrel {

void Log(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  // One write per line keeps the lines of concurrent threads whole.
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace ostrel
