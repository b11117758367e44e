#pragma once

#include <cstdint>
#include <optional>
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
  // is at its name by then; `name` is what it is called in its argument list. Its standard output and
  // error go to `output_fd` (-1: ours).
  virtual bool StartProgramFile(int fd, const std::string& name, const std::vector<std::string>& arguments,
                                int output_fd) = 0;
  // Starts the program and waits up to `wait_ms` for its end: its exit status when it ended in time (-1
  // for a signal); none while it still runs (it goes on, and is collected when it ends); -1 when it could
  // not be started. For programs that hand work on and end (xdg-open), whose status says whether they could.
  virtual std::optional<int> StartProgramAndWait(const std::string& program,
                                                 const std::vector<std::string>& arguments,
                                                 std::uint32_t wait_ms) {
    (void)wait_ms;
    return StartProgram(program, arguments) ? std::nullopt : std::optional<int>(-1);
  }
};

class LinuxShell : public Shell {
 public:
  bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) override;
  bool StartProgramFile(int fd, const std::string& name, const std::vector<std::string>& arguments,
                        int output_fd) override;
  std::optional<int> StartProgramAndWait(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         std::uint32_t wait_ms) override;
};

}  // namespace ostrel
