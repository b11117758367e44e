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
  // Starts exactly the program file open at `fd` (one that was checked through that descriptor), whatever
  // is at its name by then; `name` is what it is called in its argument list.
  virtual bool StartProgramFile(int fd, const std::string& name,
                                const std::vector<std::string>& arguments) = 0;
};

class LinuxShell : public Shell {
 public:
  bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) override;
  bool StartProgramFile(int fd, const std::string& name, const std::vector<std::string>& arguments) override;
};

}  // namespace ostrel
