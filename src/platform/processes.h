#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/mutex.h"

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
// _exit. The list is read every 200 ms: a process is looked at when it first shows, and afterwards known by
// its folder's inode (a process id the system hands out again comes with a new folder) and looked at again
// only every tenth check, so that a check reads little more than the listing of /proc; a process that starts
// another program in its place shows under the new name within about 2 s.
class LinuxProcesses : public Processes {
 public:
  std::optional<std::vector<std::string>> ListProcessNames(int* error) override;
  std::optional<std::string> ProcessName(std::uint32_t pid) override;
  std::optional<std::uint64_t> ProcessStartTime(std::uint32_t pid) override;
  [[noreturn]] void ExitProcess(int code) override;

 private:
  struct Known {
    ino_t folder = 0;
    std::string name;        // empty: not one that may hold our cameras, or no name
    std::uint64_t seen = 0;  // the check that saw it last
  };
  Mutex mutex_;
  std::unordered_map<long, Known> known_ GUARDED_BY(mutex_);  // by process id
  std::uint64_t checks_ GUARDED_BY(mutex_) = 0;
};

}  // namespace ostrel
