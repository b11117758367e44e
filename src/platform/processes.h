#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Running processes and the end of this one.
class Processes {
 public:
  virtual ~Processes() = default;
  // Base names of the executables of the running processes that may be the maker's programs holding this
  // user's cameras: those of this user or of the administrator, and those whose executable is a file the
  // administrator owns and no one else may change (installed software). A program another user built or
  // copied does not count, so that no user can stop everyone's runs by naming a program so. No value when
  // the list cannot be read, and then `error` holds the platform's error code.
  virtual std::optional<std::vector<std::string>> ListProcessNames(int* error) = 0;
  // The base name of one process's executable; none when the process cannot be looked at.
  virtual std::optional<std::string> ProcessName(std::uint32_t pid) = 0;
  // When the process started, in the platform's ticks since boot; none when it cannot be read (it has
  // ended). A process id that the system hands out again belongs to a process with a later start.
  virtual std::optional<std::uint64_t> ProcessStartTime(std::uint32_t pid) = 0;
  // Ends the whole process with the exit code. A test double records the code and returns, so callers
  // return right after calling it.
  virtual void ExitProcess(int code) = 0;
};

// Linux: /proc/<pid>/exe (falling back to /proc/<pid>/comm), the owner of /proc/<pid>, /proc/<pid>/stat and
// _exit.
class LinuxProcesses : public Processes {
 public:
  std::optional<std::vector<std::string>> ListProcessNames(int* error) override;
  std::optional<std::string> ProcessName(std::uint32_t pid) override;
  std::optional<std::uint64_t> ProcessStartTime(std::uint32_t pid) override;
  [[noreturn]] void ExitProcess(int code) override;
};

}  // namespace ostrel
