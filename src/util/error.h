#pragma once

#include <stdexcept>
#include <string>

namespace ostrel {

// The one exception type of the program: it carries the exact message text. The layer that can go on
// catches it and turns the text into an issue, a message box, a log line or a false result.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
  explicit Error(const char* text) : std::runtime_error(text) {}
};

// Why a system call failed, in the system's English words whatever the user's language (and safe beside
// other threads); a fallback text for an unknown number.
std::string SystemReason(int error_number);

}  // namespace ostrel
