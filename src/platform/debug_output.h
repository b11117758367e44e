#pragma once

namespace ostrel {

// The platform's debugger-output channel: device-level trace lines ("veAPI: ..."), and the lines that the
// debug capture reads from this and other processes.
class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  virtual void OutputDebugStringA(const char* text) = 0;
};

}  // namespace ostrel
