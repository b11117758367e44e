#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

// Another user made the lock folder first, open to everyone, and holds lock files in it: a camera access
// must not wait on them. The folder is refused, with a line that says why.
TEST(NamedLockTest, ALockFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "handing a folder to another user needs root";
  }
  TempFolder runtime;
  const ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  const std::string folder = runtime / "velmora-locks";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(NamedLock::Open("usb:[1-2]"), nullptr);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "The camera lock folder " + folder + " cannot be used: it belongs to user 65534, not to user 0\n");
  EXPECT_EQ(NamedLock::FolderProblem(),
            "The camera lock folder " + folder + " cannot be used: it belongs to user 65534, not to user 0")
      << "the cause, for the host-setup finding";
  struct stat status {};
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0777u) << "another user's folder is left as it is";
}

TEST(NamedLockTest, PlantedLinksAreNotFollowed) {
  TempFolder runtime;
  const ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  // The folder itself as a link to a folder someone else chose.
  TempFolder elsewhere;
  fs::create_symlink(elsewhere.path(), runtime / "velmora-locks");
  testing::internal::CaptureStdout();
  EXPECT_EQ(NamedLock::Open("a"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot be used: it is not a folder"),
            std::string::npos);
  fs::remove(runtime / "velmora-locks");

  // A lock file as a link to a file of the user's: not opened, not created through.
  ASSERT_NE(NamedLock::Open("b"), nullptr) << "the folder is made, private";
  struct stat status {};
  ASSERT_EQ(stat((runtime / "velmora-locks").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  fs::create_symlink(elsewhere / "target", runtime / "velmora-locks/c");
  EXPECT_EQ(NamedLock::Open("c"), nullptr);
  EXPECT_FALSE(fs::exists(elsewhere / "target"));
}

// Without a runtime folder (over ssh, in a service) the locks are made in the user's own state folder, never
// in a folder of a name another user could make first: one squatted in /tmp changes nothing.
TEST(NamedLockTest, WithoutARuntimeFolderTheLocksAreInTheUsersStateFolder) {
  TempFolder home;
  const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const ScopedEnv state("XDG_STATE_HOME", nullptr);
  const ScopedEnv home_env("HOME", home.path().c_str());
  const std::string squatted = "/tmp/velmora-locks-" + std::to_string(geteuid());
  const bool made = mkdir(squatted.c_str(), 0777) == 0;
  if (made && geteuid() == 0) {
    ASSERT_EQ(chown(squatted.c_str(), 65534, 65534), 0);
  }
  const std::shared_ptr<NamedLock> lock = NamedLock::Open("usb:[2-1]");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->file(), home / ".local/state/ostrel/locks/usb:[2-1]");
  EXPECT_EQ(lock->TryLockFor(100), NamedLock::Result::kLocked);
  lock->Unlock();
  EXPECT_EQ(NamedLock::FolderProblem(), "");
  if (made) {
    fs::remove(squatted);
  }

  const ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(NamedLock::FolderProblem(),
            "The camera lock folder cannot be chosen: neither XDG_RUNTIME_DIR nor HOME is set");
}

}  // namespace
}  // namespace ostrel
