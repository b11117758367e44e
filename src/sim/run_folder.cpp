#include "sim/run_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

namespace ostrel::sim {

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kYoungFolderSeconds = 60;

UniqueFd OpenFolder(const std::string& folder) {
  return UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

RunFolderHold::RunFolderHold(const std::string& folder) : fd_(OpenFolder(folder)) {
  if (fd_) {
    flock(fd_.get(), LOCK_SH);
  }
}

void RemoveAbandonedRunFolders() {
  std::error_code error;
  const std::time_t now = std::time(nullptr);
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
    if (entry.path().filename().string().rfind(kRunFolderPrefix, 0) != 0) {
      continue;
    }
    // Looked at through the open folder: its owner, its age, and whether a run holds it.
    const UniqueFd folder = OpenFolder(entry.path().string());
    struct stat status {};
    if (!folder || fstat(folder.get(), &status) != 0 || status.st_uid != geteuid() ||
        now - status.st_mtime < kYoungFolderSeconds) {
      continue;
    }
    if (flock(folder.get(), LOCK_EX | LOCK_NB) == 0) {
      fs::remove_all(entry.path(), error);
    }
  }
}

}  // namespace ostrel::sim
