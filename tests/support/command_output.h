#pragma once

#include <cstdio>
#include <string>

namespace ostrel::testing_support {

// What a shell command prints on its standard output (its errors go nowhere).
inline std::string CommandOutput(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  std::string text;
  char buffer[1024];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    text += buffer;
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  return text;
}

}  // namespace ostrel::testing_support
