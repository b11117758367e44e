#include "platform/debug_channel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/settings.h"
#include "util/private_files.h"

namespace ostrel {

namespace {

constexpr int kWriterWaitMs = 100;
constexpr int kSpinTries = 2000;  // about 20 to 100 µs

timespec Deadline(int timeout_ms) {
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  deadline.tv_sec += timeout_ms / 1000 + deadline.tv_nsec / 1000000000L;
  deadline.tv_nsec %= 1000000000L;
  return deadline;
}

bool TimedWait(sem_t* semaphore, int timeout_ms) {
  // The other side usually answers within microseconds: a short spin spares both sides the sleep and the
  // wake-up, which would otherwise bound the channel to the scheduler's latency per line.
  for (int spin = 0; spin < kSpinTries; ++spin) {
    if (sem_trywait(semaphore) == 0) {
      return true;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  const timespec deadline = Deadline(timeout_ms);
  while (sem_timedwait(semaphore, &deadline) != 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

constexpr int kReopenEveryMs = 1000;

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A shared memory object of the channel: made afresh (when `create`), or the existing one when it is the
// user's alone.
int OpenSharedObject(const char* object, bool create, std::string* problem) {
  const std::string name = debug_channel::Name(object);
  int fd = create ? shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
  if (fd < 0 && (!create || errno == EEXIST)) {
    fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    return -1;
  }
  if (const std::string why = PrivateObjectProblem(fd); !why.empty()) {
    *problem = name + ": " + why;
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// A named semaphore of the channel, likewise (glibc keeps it as /dev/shm/sem.NAME).
sem_t* OpenSemaphore(const char* object, unsigned value, bool create, std::string* problem) {
  const std::string name = debug_channel::Name(object);
  sem_t* semaphore = create ? sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, value) : SEM_FAILED;
  if (semaphore == SEM_FAILED && (!create || errno == EEXIST)) {
    semaphore = sem_open(name.c_str(), 0);
  }
  if (semaphore == SEM_FAILED) {
    return SEM_FAILED;
  }
  if (const std::string why = PrivatePathProblem("/dev/shm/sem." + name.substr(1)); !why.empty()) {
    *problem = name + ": " + why;
    sem_close(semaphore);
    errno = EPERM;
    return SEM_FAILED;
  }
  return semaphore;
}

}  // namespace

std::string debug_channel::Name(const char* object) {
  const std::string channel = GetSetting(settings::kDebugChannel);
  return "/" + (channel.empty() ? "ostrel-" + std::to_string(getuid()) : channel) + "-" + object;
}

int DebugChannelObjects::Open(bool create) {
  errno = 0;
  problem.clear();
  buffer_ready = OpenSemaphore("DBWIN_BUFFER_READY", 1, create, &problem);
  if (buffer_ready == SEM_FAILED) {
    return errno;
  }
  data_ready = OpenSemaphore("DBWIN_DATA_READY", 0, create, &problem);
  if (data_ready == SEM_FAILED) {
    return errno;
  }
  block_fd = OpenSharedObject("DBWIN_BUFFER", create, &problem);
  struct stat status {};
  if (block_fd < 0 || fstat(block_fd, &status) != 0) {
    return errno;
  }
  if (status.st_size < static_cast<off_t>(debug_channel::kBlockSize) &&
      ftruncate(block_fd, static_cast<off_t>(debug_channel::kBlockSize)) != 0) {
    return errno;
  }
  reader_fd = OpenSharedObject("DBWIN_READER", create, &problem);
  return reader_fd < 0 ? errno : 0;
}

void DebugChannelObjects::Close() {
  for (int* fd : {&reader_fd, &block_fd}) {
    if (*fd >= 0) {
      close(*fd);  // the reader marker's lock goes with it
      *fd = -1;
    }
  }
  for (sem_t** semaphore : {&data_ready, &buffer_ready}) {
    if (*semaphore != SEM_FAILED) {
      sem_close(*semaphore);
      *semaphore = SEM_FAILED;
    }
  }
}

void DebugChannelObjects::Unlink() {
  shm_unlink(debug_channel::Name("DBWIN_BUFFER").c_str());
  shm_unlink(debug_channel::Name("DBWIN_READER").c_str());
  sem_unlink(debug_channel::Name("DBWIN_BUFFER_READY").c_str());
  sem_unlink(debug_channel::Name("DBWIN_DATA_READY").c_str());
}

int DebugChannelReader::Open() {
  if (const int error = objects_.Open(true)) {
    objects_.Close();
    return error;
  }
  if (flock(objects_.reader_fd, LOCK_SH) != 0) {
    return errno;
  }
  attached_ = true;
  // A reader that ended while a writer waited leaves the block taken and no line pending: free it.
  int free_blocks = 0;
  int pending = 0;
  if (sem_getvalue(objects_.buffer_ready, &free_blocks) == 0 &&
      sem_getvalue(objects_.data_ready, &pending) == 0 && free_blocks == 0 && pending == 0) {
    sem_post(objects_.buffer_ready);
  }
  return 0;
}

bool DebugChannelReader::ParseBlock(const unsigned char* bytes, std::size_t size, std::uint32_t* process_id,
                                    std::array<char, debug_channel::kBlockSize - 3>* text) {
  if (size <= 4) {
    return false;
  }
  *process_id = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  const std::size_t room = std::min(size, debug_channel::kBlockSize) - 4;
  std::size_t length = 0;
  while (length < room && bytes[4 + length] != 0) {
    ++length;
  }
  std::memcpy(text->data(), bytes + 4, length);
  (*text)[length] = '\0';
  return true;
}

bool DebugChannelReader::WaitForData(int timeout_ms) {
  if (!attached_ || !TimedWait(objects_.data_ready, timeout_ms)) {
    return false;
  }
  std::array<unsigned char, debug_channel::kBlockSize> block{};
  const ssize_t size = pread(objects_.block_fd, block.data(), block.size(), 0);
  if (size <= 0 || !ParseBlock(block.data(), static_cast<std::size_t>(size), &process_id_, &text_)) {
    BufferReady();  // nothing to hand on: the block is free again
    return false;
  }
  return true;
}

void DebugChannelReader::BufferReady() {
  sem_post(objects_.buffer_ready);
}

void DebugChannelReader::Close() {
  // The last reader to go removes the names: no object of an ended session waits for the next user.
  const bool last = attached_ && flock(objects_.reader_fd, LOCK_EX | LOCK_NB) == 0;
  attached_ = false;
  if (last) {
    DebugChannelObjects::Unlink();
  }
  objects_.Close();
}

bool ChannelDebugOutput::OpenLocked() {
  const bool reader_gone = opened_ && flock(objects_.reader_fd, LOCK_EX | LOCK_NB) == 0;
  if (reader_gone) {
    flock(objects_.reader_fd, LOCK_UN);
  }
  if (opened_ && !reader_gone) {
    return true;
  }
  // Without a reader on these objects, a new reader may have made new ones: look again now and then.
  // (Objects that could not be opened, another user's say, are not tried again for every line either.)
  const std::int64_t now = NowMs();
  if (tried_ && now - last_open_ms_ < kReopenEveryMs) {
    return false;
  }
  tried_ = true;
  last_open_ms_ = now;
  objects_.Close();
  opened_ = objects_.Open(false) == 0;
  if (!opened_) {
    objects_.Close();
    return false;
  }
  if (flock(objects_.reader_fd, LOCK_EX | LOCK_NB) == 0) {
    flock(objects_.reader_fd, LOCK_UN);
    return false;  // no reader
  }
  return true;
}

void ChannelDebugOutput::OutputDebugStringA(const char* text) {
  if (text == nullptr) {
    return;
  }
  const MutexLock lock(mutex_);
  // Without a reader the line goes nowhere, at once.
  if (!OpenLocked()) {
    return;
  }
  if (!TimedWait(objects_.buffer_ready, kWriterWaitMs)) {
    return;  // the reader did not free the block in time
  }
  std::array<unsigned char, debug_channel::kBlockSize> block{};
  const auto pid = static_cast<std::uint32_t>(getpid());
  for (int i = 0; i < 4; ++i) {
    block[static_cast<std::size_t>(i)] = static_cast<unsigned char>(pid >> (8 * i));
  }
  const std::size_t length = std::min(std::strlen(text), debug_channel::kBlockSize - 5);
  std::memcpy(block.data() + 4, text, length);
  block[4 + length] = 0;
  if (pwrite(objects_.block_fd, block.data(), 5 + length, 0) != static_cast<ssize_t>(5 + length)) {
    sem_post(objects_.buffer_ready);  // the block stays free for the next line
    return;
  }
  sem_post(objects_.data_ready);
}

}  // namespace ostrel
