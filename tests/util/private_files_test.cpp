// Files and folders other local users must not be able to plant, swap or steer.
#include "util/private_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempFolder;

const auto kText = [](std::FILE* file) { std::fputs("<report/>\n", file); };

// A name that leads to a device or a pipe is written through and stays what it is; a folder is refused; a
// regular file is replaced whole.
TEST(ReplaceFileTest, WritesThroughDevicesAndPipesAndRefusesFolders) {
  TempFolder folder;
  EXPECT_TRUE(ReplaceFile("/dev/null", kText));
  struct stat status {};
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode)) << "/dev/null is still the device";

  const std::string fifo = folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReplaceFile(fifo, kText)) << "nobody reads: it fails at once, it does not hang";
  std::string read;
  // Opening a pipe to read waits for a writer, so the reader needs its own thread. Until its open
  // has begun, ReplaceFile() fails at once and the loop tries again, for about 200 * 10 ms = 2 s;
  // the first success ends it, so the report is written once.
  std::thread reader([&] { read = ReadFile(fifo); });
  for (int i = 0; i < 200 && !ReplaceFile(fifo, kText); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until the reader has opened its end
  }
  reader.join();
  EXPECT_EQ(read, "<report/>\n");
  ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));

  const std::string sub = folder / "sub";
  fs::create_directory(sub);
  // Cleared first, so EISDIR must come from this call.
  errno = 0;
  EXPECT_FALSE(ReplaceFile(sub, kText));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(fs::is_directory(sub));

  // The old text is longer than the new one, so a file written over in place without being cut
  // would show its rest.
  const std::string file = folder.Write("r.xml", "old and longer than the new report\n");
  EXPECT_TRUE(ReplaceFile(file, kText));
  EXPECT_EQ(ReadFile(file), "<report/>\n");
  EXPECT_FALSE(fs::exists(file + ".partial"));
}

// Once held, the folder is the one that was checked: exchanging its name for another folder's afterwards
// changes nothing of where the program writes.
TEST(HeldFolderTest, AnExchangedNameChangesNothingBelowTheHeldFolder) {
  TempFolder folder;
  fs::create_directory(folder / "checked");
  fs::create_directory(folder / "planted");
  std::string problem;
  const HeldFolder held = HeldFolder::Open(folder / "checked", &problem);
  ASSERT_TRUE(held.ok()) << problem;
  ASSERT_EQ(renameat2(AT_FDCWD, (folder / "checked").c_str(), AT_FDCWD, (folder / "planted").c_str(),
                      RENAME_EXCHANGE),
            0);
  std::ofstream(held.path() + "/temp.xml") << "mine";
  EXPECT_TRUE(fs::exists(folder / "planted/temp.xml")) << "the held folder, under its new name";
  EXPECT_FALSE(fs::exists(folder / "checked/temp.xml")) << "nothing in the folder put in its place";

  fs::create_symlink(folder / "planted", folder / "link");
  EXPECT_FALSE(HeldFolder::Open(folder / "link", &problem).ok()) << "a link is not followed";
  fs::permissions(folder / "planted", fs::perms::group_write, fs::perm_options::add);
  EXPECT_FALSE(HeldFolder::Open(folder / "planted", &problem).ok());
  EXPECT_EQ(problem, folder / "planted may be changed by others");
}

// In a folder others may write into (as /tmp), a link or a device at the name is someone's trap: nothing is
// written through it, and the reason says why. A regular file there is replaced as anywhere.
TEST(ReplaceFileTest, InAFolderOthersMayChangeOnlyRegularFilesAreWritten) {
  TempFolder folder;
  const std::string shared = folder / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const std::string victim = folder.Write("victim", "precious\n");
  fs::create_symlink(victim, shared + "/ostrel.prom");
  fs::create_symlink("/dev/null", shared + "/null");
  ASSERT_EQ(mkfifo((shared + "/fifo").c_str(), 0600), 0);
  for (const std::string name : {"ostrel.prom", "null", "fifo"}) {
    errno = 0;
    EXPECT_FALSE(ReplaceFile(shared + "/" + name, kText)) << name;
    EXPECT_EQ(errno, EPERM) << name;
  }
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_TRUE(fs::is_symlink(shared + "/ostrel.prom"));
  EXPECT_EQ(ReplaceFileFailure(shared + "/ostrel.prom", EPERM),
            shared + "/ostrel.prom is a link in " + shared +
                ", a folder other users may change: nothing is written through it");
  EXPECT_EQ(ReplaceFileFailure(shared + "/fifo", EPERM),
            shared + "/fifo is no regular file in " + shared +
                ", a folder other users may change: nothing is written through it");

  const std::string plain = shared + "/report.xml";
  EXPECT_TRUE(ReplaceFile(plain, kText));
  EXPECT_TRUE(ReplaceFile(plain, kText)) << "replaced again";
  EXPECT_EQ(ReadFile(plain), "<report/>\n");
  EXPECT_EQ(ReplaceFileFailure(plain, ENOSPC), "No space left on device");

  fs::create_symlink(victim, folder / "mine.prom");  // the user's own link in the user's own folder
  EXPECT_TRUE(ReplaceFile(folder / "mine.prom", kText));
  EXPECT_EQ(ReadFile(victim), "precious\n") << "the link is replaced, its target is not written";
}

TEST(TrustedPathTest, OnlyFilesNoOtherUserMayChangeAreTrusted) {
  TempFolder folder;  // private to this user
  const std::string library = folder.Write("lib.so", "x");
  // Set explicitly, so the umask of the test run does not decide the result.
  ASSERT_EQ(chmod(library.c_str(), 0644), 0);
  EXPECT_EQ(TrustedPathProblem(library), "");
  ASSERT_EQ(chmod(library.c_str(), 0666), 0);
  EXPECT_EQ(TrustedPathProblem(library), "other users may change " + fs::canonical(library).string());
  // One thing is wrong at a time: the file's mode is put right before the folder's is changed, so
  // the text can only be about the folder.
  ASSERT_EQ(chmod(library.c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  EXPECT_EQ(TrustedPathProblem(library), "other users may change " + fs::canonical(folder.path()).string())
      << "a folder others may write into lets them swap the file";
  ASSERT_EQ(chmod(folder.path().c_str(), 01777), 0);
  EXPECT_EQ(TrustedPathProblem(library), "") << "sticky, as /tmp: others cannot replace what is not theirs";
  ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
  // Only root may give a file away.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(library.c_str(), 65534, 65534), 0);
    EXPECT_EQ(TrustedPathProblem(library), fs::canonical(library).string() + " belongs to another user");
  }
  // The / operator joins folder and text, so the message is the path followed by the words.
  EXPECT_EQ(TrustedPathProblem(folder / "none.so"), folder / "none.so cannot be found");

  EXPECT_EQ(OwnFolderProblem(folder.path()), "");
  // Write permission for the group is already enough to be refused.
  ASSERT_EQ(chmod(folder.path().c_str(), 0770), 0);
  EXPECT_EQ(OwnFolderProblem(folder.path()), "other users may change what is in " + folder.path());
  ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
  // Run as root, the file belongs to another user by now, and the text is still that it is no
  // folder.
  EXPECT_EQ(OwnFolderProblem(library), library + " is no folder");
}

}  // namespace
}  // namespace ostrel
