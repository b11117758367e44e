#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

#include "util/file_handle.h"
#include "util/unique_fd.h"

namespace ostrel {

// Files and folders that other local users must not be able to plant, swap or read.

// Opens `path` afresh for writing: an old file or link of that name is removed first (a link, not what it
// points to), and the new file is made exclusively, never through a link, with `mode`. Null (errno set)
// when it cannot be made, as when someone made the name again in between.
FileHandle CreateFreshFile(const std::string& path, mode_t mode = 0644);

// Writes the file `path` through `write` into a fresh file beside it (`path`.partial, made as above) and
// moves it into place only when all of it was written: a failed write never leaves half a file, nor the
// partial one. A name that leads to a character device or a pipe (/dev/null, a FIFO), or that names an open
// descriptor (/dev/stdout, /dev/fd/N), is written through and stays what it is; a folder (EISDIR), a block
// device or a socket (EINVAL) is refused. In a folder other users may change (see ForeignTargetProblem) only
// a regular file is written, never through a link (EPERM). False (errno set) when it could not.
bool ReplaceFile(const std::string& path, const std::function<void(std::FILE*)>& write);

// Why ReplaceFile could not write `path`, after it failed with `error` (its errno): a foreign target's
// problem (below), else the system's text for the error.
std::string ReplaceFileFailure(const std::string& path, int error);

// Why ReplaceFile will not write `path`: it lies in a folder that is neither root's nor the effective user's
// own or that others may write into (/tmp, another user's folder), and what stands at the name is a link or
// no regular file, which that other user may have put there to have the output written into a device or a
// file of their choice. Empty when it may be written.
std::string ForeignTargetProblem(const std::string& path);

// Makes `folder` (mode 0700) when it does not exist, closes it to others when it is the effective user's,
// and says why it cannot be trusted as a private folder: not a folder (a link, say), or not owned by the
// effective user; empty when it is sound.
std::string PrivateFolderProblem(const std::string& folder);

// Why the object at `path` (a link is not followed) cannot be trusted as private to the effective user.
std::string PrivatePathProblem(const std::string& path);

// Makes a new folder only the effective user may enter (mode 0700) inside `parent`, named `prefix` and six
// random characters, and opens it; the folder's path goes into `path`. An invalid descriptor when it cannot.
// Files opened relative to the descriptor stay in that folder even if its name is moved.
UniqueFd MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string* path);

// Why a folder cannot hold files that a program run as the effective user may start: it (or what a link at
// its name leads to) belongs to someone else, or others may change what is in it; empty when it is sound.
std::string SharedFolderProblem(const std::string& folder);

// When the program runs as root: why `folder`, or the folder holding it, cannot hold downloads that root
// will run or write into a camera (see SharedFolderProblem); empty when they are sound, and for other users.
std::string RootDownloadFolderProblem(const std::string& folder);

// Removes the effective user's own folders in `parent` whose names begin with `prefix` and that have not
// changed for a day (left by earlier runs), never through a link.
void RemoveOldOwnFolders(const std::string& parent, const std::string& prefix);

// A private folder (see MakePrivateFolder) that is removed, with what it holds, when this goes.
class ScopedPrivateFolder {
 public:
  ScopedPrivateFolder(const std::string& parent, const std::string& prefix);
  ~ScopedPrivateFolder();
  ScopedPrivateFolder(const ScopedPrivateFolder&) = delete;
  ScopedPrivateFolder& operator=(const ScopedPrivateFolder&) = delete;

  bool ok() const { return fd_.get() >= 0; }
  const std::string& path() const { return path_; }  // absolute

 private:
  std::string path_;
  UniqueFd fd_;
};

// Why code or data at `path` cannot be trusted by an installed program: the file (links resolved) and every
// folder above it must belong to root or to the effective user, and no one else may change them (a folder
// others may write into counts only when it is sticky, as /tmp is, so that they cannot replace what is
// not theirs). Empty when it can be trusted.
std::string TrustedPathProblem(const std::string& path);

// Why `folder` cannot be a working folder the effective user named: not a folder (a link, say), another
// user's, or one others may change. Empty when it is sound.
std::string OwnFolderProblem(const std::string& folder);

// A folder opened once and reached through its descriptor from then on, by the name /proc/self/fd/N: once it
// was checked, a rename or an exchange of its name (or of a folder above it) changes nothing of what the
// program reads, loads or writes below it.
class HeldFolder {
 public:
  HeldFolder() = default;
  // Opens `folder` (a link at its name is not followed) and checks, through the open folder, that it is the
  // effective user's, that no one else may change it and that its name still leads to it; `problem` says why
  // not, and then nothing is held.
  static HeldFolder Open(const std::string& folder, std::string* problem);

  bool ok() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  // The name that leads through the descriptor: /proc/self/fd/N.
  const std::string& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

// Why a file descriptor's object cannot be trusted as private to the effective user: another owner, or
// access for others; empty when it is sound.
std::string PrivateObjectProblem(int fd);

}  // namespace ostrel
