#pragma once

namespace ostrel {

// The running log: exact printf-style texts on standard output, flushed at once so that the order of
// lines from the window thread and the scan worker is the order in which they happened.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ostrel
