#include "util/private_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "util/error.h"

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

namespace {

// Writes into a character device, a pipe or an open descriptor in place (/dev/null, a FIFO a reader waits on,
// /dev/stdout), after what is there already.
bool WriteThrough(const std::string& path, const std::function<void(std::FILE*)>& write) {
  // Opened without waiting: a FIFO nobody reads from fails at once instead of hanging the program.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  FileHandle file(fdopen(fd, "w"));
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !file) {
    const int reason = errno;
    if (!file) {
      close(fd);
    }
    errno = reason;
    return false;
  }
  write(file.get());
  const bool written = std::ferror(file.get()) == 0;
  const int reason = errno;
  if (std::fclose(file.release()) != 0 || !written) {
    errno = written ? errno : reason;
    return false;
  }
  return true;
}

// Whether the name (or a link on the way from it) names an open descriptor, as /dev/stdout, /dev/fd/N and
// /proc/self/fd/N do: such a name stands for where the descriptor leads, which is written into.
bool NamesADescriptor(const std::string& path) {
  std::filesystem::path at = path;
  std::error_code error;
  for (int hops = 0; hops < 8; ++hops) {
    const std::string text = at.string();
    if (text.rfind("/dev/fd/", 0) == 0 || text.rfind("/proc/self/fd/", 0) == 0 ||
        text.rfind("/proc/thread-self/fd/", 0) == 0) {
      return true;
    }
    if (!std::filesystem::is_symlink(at, error)) {
      return false;
    }
    const std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error) {
      return false;
    }
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return false;
}

}  // namespace

namespace {

// Whether others than root and the effective user may change what is in the folder that holds `path`.
bool InForeignFolder(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  struct stat folder {};
  if (stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) {
    return true;
  }
  return (folder.st_uid != 0 && folder.st_uid != geteuid()) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

std::string ForeignTargetProblem(const std::string& path) {
  struct stat target {};
  if (!InForeignFolder(path) || lstat(path.c_str(), &target) != 0 || S_ISREG(target.st_mode)) {
    return "";
  }
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return path + (S_ISLNK(target.st_mode) ? " is a link" : " is no regular file") + " in " +
         (parent.empty() ? std::string(".") : parent) +
         ", a folder other users may change: nothing is written through it";
}

std::string ReplaceFileFailure(const std::string& path, int error) {
  const std::string problem = ForeignTargetProblem(path);
  return !problem.empty() ? problem : SystemReason(error);
}

bool ReplaceFile(const std::string& path, const std::function<void(std::FILE*)>& write) {
  // In a folder others may change, only a regular file is replaced: nothing at the name is followed.
  const bool foreign = InForeignFolder(path);
  if (foreign && !ForeignTargetProblem(path).empty()) {
    errno = EPERM;
    return false;
  }
  // What the name leads to decides: a device or a pipe is written through and stays what it is, a folder or
  // a disk is never written, anything else is replaced whole.
  struct stat target {};
  if (!foreign && stat(path.c_str(), &target) == 0) {
    if (S_ISDIR(target.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (S_ISBLK(target.st_mode) || S_ISSOCK(target.st_mode)) {
      errno = EINVAL;
      return false;
    }
    if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode) || NamesADescriptor(path)) {
      return WriteThrough(path, write);
    }
  }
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

void RemoveOldOwnFolders(const std::string& parent, const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code error;
  const std::time_t day_ago = std::time(nullptr) - 24 * 60 * 60;
  for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
    struct stat facts {};
    if (entry.path().filename().string().rfind(prefix, 0) != 0 || lstat(entry.path().c_str(), &facts) != 0 ||
        !S_ISDIR(facts.st_mode) || facts.st_uid != geteuid() || facts.st_mtime > day_ago) {
      continue;
    }
    fs::remove_all(entry.path(), error);
  }
}

ScopedPrivateFolder::ScopedPrivateFolder(const std::string& parent, const std::string& prefix)
    : fd_(MakePrivateFolder(parent, prefix, &path_)) {
  // Held by its full path: the folder is found (and removed) whatever the working folder is by then.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path_, error);
  if (!error) {
    path_ = absolute.lexically_normal().string();
  }
}

ScopedPrivateFolder::~ScopedPrivateFolder() {
  if (ok()) {
    std::error_code error;
    std::filesystem::remove_all(path_, error);  // a link put at its name is removed, never followed
  }
}

std::string TrustedPathProblem(const std::string& path) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) {
    return path + " cannot be found";
  }
  for (std::filesystem::path at = real;; at = at.parent_path()) {
    struct stat status {};
    if (stat(at.c_str(), &status) != 0) {
      return at.string() + " cannot be read";
    }
    if (status.st_uid != 0 && status.st_uid != geteuid()) {
      return at.string() + " belongs to another user";
    }
    const bool sticky_folder = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_folder) {
      return "other users may change " + at.string();
    }
    if (at == at.root_path()) {
      return "";
    }
  }
}

std::string OwnFolderProblem(const std::string& folder) {
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return folder + " is no folder";
  }
  if (status.st_uid != geteuid()) {
    return folder + " belongs to another user";
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "other users may change what is in " + folder;
  }
  return "";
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

HeldFolder HeldFolder::Open(const std::string& folder, std::string* problem) {
  HeldFolder held;
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  struct stat named {};
  if (!fd || fstat(fd.get(), &opened) != 0) {
    *problem = folder + " cannot be opened";
    return held;
  }
  if (opened.st_uid != geteuid() || (opened.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *problem =
        folder + (opened.st_uid != geteuid() ? " belongs to another user" : " may be changed by others");
    return held;
  }
  // What the checks of the name saw must be what was opened: a name swapped in between is refused.
  if (lstat(folder.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    *problem = folder + " was changed while it was opened";
    return held;
  }
  held.path_ = "/proc/self/fd/" + std::to_string(fd.get());
  held.fd_ = std::move(fd);
  return held;
}

std::string PrivateObjectProblem(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return "it cannot be read";
  }
  return OwnerAndModeProblem(status);
}

}  // namespace ostrel
