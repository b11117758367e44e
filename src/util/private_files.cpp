#include "util/private_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace ostrel {

namespace {

std::string OwnerAndModeProblem(const struct stat& status) {
  if (status.st_uid != geteuid()) {
    return "it belongs to user " + std::to_string(status.st_uid) + ", not to user " +
           std::to_string(geteuid());
  }
  if ((status.st_mode & 077) != 0) {
    return "other users may use it";
  }
  return "";
}

}  // namespace

FileHandle CreateFreshFile(const std::string& path, mode_t mode) {
  std::remove(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return FileHandle(file);
}

bool ReplaceFile(const std::string& path, const std::function<void(std::FILE*)>& write) {
  const std::string partial = path + ".partial";
  FileHandle file = CreateFreshFile(partial);
  if (!file) {
    return false;
  }
  write(file.get());
  const bool written = std::ferror(file.get()) == 0;
  int reason = written ? 0 : errno;
  if (std::fclose(file.release()) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
    reason = reason != 0 ? reason : errno;
    std::remove(partial.c_str());
    errno = reason;
    return false;
  }
  return true;
}

std::string PrivateFolderProblem(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "it cannot be made";
  }
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0) {
    return "it cannot be read";
  }
  if (!S_ISDIR(status.st_mode)) {
    return "it is not a folder";
  }
  // A folder of ours that others may use (made by an older version, say) is closed to them first.
  if (status.st_uid == geteuid() && (status.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) == 0) {
    status.st_mode &= ~static_cast<mode_t>(077);
  }
  return OwnerAndModeProblem(status);
}

UniqueFd MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string* path) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return UniqueFd();
  }
  UniqueFd folder(open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder) {
    *path = pattern;
  }
  return folder;
}

std::string RootDownloadFolderProblem(const std::string& folder) {
  if (geteuid() != 0) {
    return "";
  }
  const std::string parent = std::filesystem::path(folder).parent_path().string();
  for (const std::string& checked : {folder, parent.empty() ? std::string(".") : parent}) {
    if (std::string problem = SharedFolderProblem(checked); !problem.empty()) {
      return problem;
    }
  }
  return "";
}

ScopedPrivateFolder::ScopedPrivateFolder(const std::string& parent, const std::string& prefix)
    : fd_(MakePrivateFolder(parent, prefix, &path_)) {}

ScopedPrivateFolder::~ScopedPrivateFolder() {
  if (ok()) {
    std::error_code error;
    std::filesystem::remove_all(path_, error);  // a link put at its name is removed, never followed
  }
}

std::string SharedFolderProblem(const std::string& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return "the folder " + folder + " cannot be read";
  }
  if (status.st_uid != geteuid()) {
    return "the folder " + folder + " belongs to user " + std::to_string(status.st_uid);
  }
  if ((status.st_mode & 022) != 0) {
    return "other users may change what is in the folder " + folder;
  }
  return "";
}

std::string PrivatePathProblem(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return "it cannot be read";
  }
  return OwnerAndModeProblem(status);
}

std::string PrivateObjectProblem(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return "it cannot be read";
  }
  return OwnerAndModeProblem(status);
}

}  // namespace ostrel
