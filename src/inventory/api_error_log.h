#pragma once

namespace ostrel {

class DebugOutput;

// A failed camera library call: "ERROR: Error after LABEL (STATUS)\n" on standard output, and the same
// text without "ERROR: " to the debugger output.
void LogApiError(DebugOutput* debug, const char* label, int status);

}  // namespace ostrel
