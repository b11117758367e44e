// The lock every program that derives a camera's name shares, over one object they all open.
#include "platform/named_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/temp_folder.h"

namespace ostrel {
namespace {

TEST(NamedLockTest, AnotherOpenerOfTheObjectWaitsAndTheHolderMayTakeItAgain) {
  testing_support::TempFolder folder;
  const std::string file = folder.Write("usb:[2-1]", "");
  const auto open_file = [&] { return open(file.c_str(), O_RDWR | O_CLOEXEC); };
  const std::shared_ptr<NamedLock> lock = NamedLock::Open("usb:[2-1]", open_file);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(NamedLock::Open("usb:[2-1]", [] { return -1; }), lock) << "one object per name in a process";

  ASSERT_EQ(lock->TryLockFor(100), NamedLock::Result::kLocked);
  EXPECT_EQ(lock->TryLockFor(100), NamedLock::Result::kLocked) << "the holder takes it again";
  const int other = open_file();  // as another program opens the same object
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  lock->Unlock();
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "still held once";
  lock->Unlock();
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(lock->TryLockFor(50), NamedLock::Result::kHeldElsewhere) << "another program holds it";
  std::thread([&] { EXPECT_EQ(lock->TryLockFor(50), NamedLock::Result::kHeldElsewhere); }).join();
  close(other);
  EXPECT_EQ(lock->TryLockFor(100), NamedLock::Result::kLocked);
  std::thread([&] {
    EXPECT_EQ(lock->TryLockFor(50), NamedLock::Result::kTimeout) << "this program's holder";
  }).join();
  lock->Unlock();

  EXPECT_EQ(NamedLock::Open("usb:[3-1]",
                            [] {
                              errno = EACCES;
                              return -1;
                            }),
            nullptr)
      << "no access to the camera: no lock";
}

}  // namespace
}  // namespace ostrel
