#pragma once

#include <string>
#include <vector>

namespace ostrel {

// Starts another program (the maker's viewer, an installer) with its arguments, never through a
// command interpreter: an argument can never become a command.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

class LinuxShell : public Shell {
 public:
  bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) override;
};

}  // namespace ostrel
