/*
 * Builds one printf-style trace line in a bounded buffer and hands it to the debugger output, or
 * does nothing without one.
 */
#include "firmware/usb3/usb3_log.h"

#include <cstdarg>

#include "util/fixed_text.h"

namespace ostrel {

void Usb3Log(DebugOutput* debug, const char* format, ...) {
  if (debug == nullptr) {
    return;
  }
  std::va_list args;
  va_start(args, format);
  const FixedText<1024> line("veAPI: " + FormatV(format, args));
  va_end(args);
  debug->OutputDebugStringA(line.c_str());
}

}  // namespace ostrel
