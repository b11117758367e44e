#pragma once

#include "platform/debug_output.h"

namespace ostrel {

// Device-level trace of the USB3 firmware engine: "veAPI: " and the formatted message, at most 1023
// characters, to the debugger output.
void Usb3Log(DebugOutput* debug, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ostrel
