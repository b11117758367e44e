#include "platform/processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "util/ascii_text.h"

namespace ostrel {

namespace {

// A known process's program is read again every this many checks (2 s at the scan worker's 200 ms).
constexpr std::uint64_t kLookAgainEvery = 10;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::string ExecutableName(const std::string& pid_dir) {
  char target[4096];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t n = readlink((pid_dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<std::size_t>(n));
    // Linux appends this mark once the running file is unlinked: "/opt/a/tool (deleted)" gives
    // "tool".
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
      path.erase(path.size() - deleted.size());
    }
    return path.substr(path.find_last_of('/') + 1);
  }
  // The link can be unreadable, as for another user's process; comm is the fallback, though the
  // kernel cuts a program's name there to 15 characters.
  std::ifstream comm(pid_dir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Whether the process may be one of the maker's programs holding this user's cameras: it runs as this user
// or root, or its executable is a file root owns that no one else may change.
bool MayHoldOurCameras(const std::string& pid_dir) {
  struct stat process {};
  if (stat(pid_dir.c_str(), &process) != 0) {
    return false;  // it has ended
  }
  if (process.st_uid == geteuid() || process.st_uid == 0) {
    return true;
  }
  struct stat executable {};
  return stat((pid_dir + "/exe").c_str(), &executable) == 0 && executable.st_uid == 0 &&
         (executable.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::vector<std::string>> LinuxProcesses::ListProcessNames(int* error) {
  std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
  if (!proc) {
    if (error != nullptr) {
      *error = errno;
    }
    return std::nullopt;
  }
  const MutexLock lock(mutex_);
  const std::uint64_t check = ++checks_;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(proc.get())) {
    if (!IsAsciiDigit(entry->d_name[0])) {
      continue;
    }
    // The folder's inode, as the listing gives it, tells a known process from a new one with its id; a known
    // one is looked at again every few checks, in turns, since it may have started another program since.
    const long pid = std::strtol(entry->d_name, nullptr, 10);
    Known& process = known_[pid];
    if (process.seen == 0 || process.folder != entry->d_ino ||
        (static_cast<std::uint64_t>(pid) + check) % kLookAgainEvery == 0) {
      const std::string path = std::string("/proc/") + entry->d_name;
      process = {entry->d_ino, MayHoldOurCameras(path) ? ExecutableName(path) : std::string(), 0};
    }
    process.seen = check;
    if (!process.name.empty()) {
      names.push_back(process.name);
    }
  }
  std::erase_if(known_, [check](const auto& entry) { return entry.second.seen != check; });  // ended
  return names;
}

std::optional<std::string> LinuxProcesses::ProcessName(std::uint32_t pid) {
  std::string name = ExecutableName("/proc/" + std::to_string(pid));
  if (name.empty()) {
    return std::nullopt;
  }
  return name;
}

std::optional<std::uint64_t> LinuxProcesses::ProcessStartTime(std::uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  // The name in parentheses may hold spaces and parentheses itself: the fields are counted after the last
  // ')'. The start time is the 22nd field, the 20th after the name.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) {
    return std::nullopt;
  }
  std::size_t at = name_end + 1;
  for (int field = 0; field < 20; ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) {
      return std::nullopt;
    }
    ++at;
  }
  std::uint64_t start = 0;
  std::size_t digits = 0;
  for (; at + digits < stat.size() && IsAsciiDigit(stat[at + digits]) && digits < 20; ++digits) {
    start = start * 10 + static_cast<std::uint64_t>(stat[at + digits] - '0');
  }
  if (digits == 0) {
    return std::nullopt;
  }
  return start;
}

void LinuxProcesses::ExitProcess(int code) {
  // Called from any thread, also while the window runs: end at once, without running destructors that
  // other threads still depend on.
  std::fflush(nullptr);
  // _exit does not flush stdio buffers, hence the fflush before it.
  _exit(code);
}

}  // namespace ostrel
