#include "platform/debug_channel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/settings.h"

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

// Opens the block, creating it with its size when it does not exist yet.
int OpenBlock() {
  const std::string name = debug_channel::Name("DBWIN_BUFFER");
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || (status.st_size < static_cast<off_t>(debug_channel::kBlockSize) &&
                                  ftruncate(fd, static_cast<off_t>(debug_channel::kBlockSize)) != 0)) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The object whose lock tells writers that a reader is attached (the lock goes with a reader that ends).
int OpenReaderMarker() {
  return shm_open(debug_channel::Name("DBWIN_READER").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

std::string debug_channel::Name(const char* object) {
  const std::string channel = GetSetting(settings::kDebugChannel);
  return "/" + (channel.empty() ? "ostrel-" + std::to_string(getuid()) : channel) + "-" + object;
}

int DebugChannelReader::Open() {
  errno = 0;
  buffer_ready_ = sem_open(debug_channel::Name("DBWIN_BUFFER_READY").c_str(), O_CREAT, 0600, 1);
  if (buffer_ready_ == SEM_FAILED) {
    return errno;
  }
  data_ready_ = sem_open(debug_channel::Name("DBWIN_DATA_READY").c_str(), O_CREAT, 0600, 0);
  if (data_ready_ == SEM_FAILED) {
    return errno;
  }
  block_fd_ = OpenBlock();
  if (block_fd_ < 0) {
    return errno;
  }
  void* view = mmap(nullptr, debug_channel::kBlockSize, PROT_READ, MAP_SHARED, block_fd_, 0);
  if (view == MAP_FAILED) {
    return errno;
  }
  block_ = static_cast<const unsigned char*>(view);
  reader_fd_ = OpenReaderMarker();
  if (reader_fd_ < 0 || flock(reader_fd_, LOCK_SH) != 0) {
    return errno;
  }
  // A reader that ended while a writer waited leaves the block taken and no line pending: free it.
  int free_blocks = 0;
  int pending = 0;
  if (sem_getvalue(buffer_ready_, &free_blocks) == 0 && sem_getvalue(data_ready_, &pending) == 0 &&
      free_blocks == 0 && pending == 0) {
    sem_post(buffer_ready_);
  }
  return 0;
}

bool DebugChannelReader::WaitForData(int timeout_ms) {
  return TimedWait(data_ready_, timeout_ms);
}

std::uint32_t DebugChannelReader::ProcessId() const {
  return static_cast<std::uint32_t>(block_[0]) | static_cast<std::uint32_t>(block_[1]) << 8 |
         static_cast<std::uint32_t>(block_[2]) << 16 | static_cast<std::uint32_t>(block_[3]) << 24;
}

const char* DebugChannelReader::Text() const {
  return reinterpret_cast<const char*>(block_ + 4);
}

void DebugChannelReader::BufferReady() {
  sem_post(buffer_ready_);
}

void DebugChannelReader::Close() {
  if (reader_fd_ >= 0) {
    close(reader_fd_);  // releases the reader's lock
    reader_fd_ = -1;
  }
  if (block_ != nullptr) {
    munmap(const_cast<unsigned char*>(block_), debug_channel::kBlockSize);
    block_ = nullptr;
  }
  if (block_fd_ >= 0) {
    close(block_fd_);
    block_fd_ = -1;
  }
  if (data_ready_ != SEM_FAILED) {
    sem_close(data_ready_);
    data_ready_ = SEM_FAILED;
  }
  if (buffer_ready_ != SEM_FAILED) {
    sem_close(buffer_ready_);
    buffer_ready_ = SEM_FAILED;
  }
}

ChannelDebugOutput::~ChannelDebugOutput() {
  if (reader_fd_ >= 0) {
    close(reader_fd_);
  }
  if (block_ != nullptr) {
    munmap(block_, debug_channel::kBlockSize);
  }
  if (data_ready_ != SEM_FAILED) {
    sem_close(data_ready_);
  }
  if (buffer_ready_ != SEM_FAILED) {
    sem_close(buffer_ready_);
  }
}

bool ChannelDebugOutput::OpenLocked() {
  if (opened_) {
    return block_ != nullptr;
  }
  opened_ = true;
  reader_fd_ = OpenReaderMarker();
  buffer_ready_ = sem_open(debug_channel::Name("DBWIN_BUFFER_READY").c_str(), O_CREAT, 0600, 1);
  data_ready_ = sem_open(debug_channel::Name("DBWIN_DATA_READY").c_str(), O_CREAT, 0600, 0);
  const int fd = OpenBlock();
  if (reader_fd_ < 0 || buffer_ready_ == SEM_FAILED || data_ready_ == SEM_FAILED || fd < 0) {
    if (fd >= 0) {
      close(fd);
    }
    return false;
  }
  void* view = mmap(nullptr, debug_channel::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  block_ = view == MAP_FAILED ? nullptr : static_cast<unsigned char*>(view);
  return block_ != nullptr;
}

void ChannelDebugOutput::OutputDebugStringA(const char* text) {
  if (text == nullptr) {
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenLocked()) {
    return;
  }
  // Without a reader the line goes nowhere, at once.
  if (flock(reader_fd_, LOCK_EX | LOCK_NB) == 0) {
    flock(reader_fd_, LOCK_UN);
    return;
  }
  if (!TimedWait(buffer_ready_, kWriterWaitMs)) {
    return;  // the reader did not free the block in time
  }
  const auto pid = static_cast<std::uint32_t>(getpid());
  for (int i = 0; i < 4; ++i) {
    block_[i] = static_cast<unsigned char>(pid >> (8 * i));
  }
  const std::size_t length = std::min(std::strlen(text), debug_channel::kBlockSize - 5);
  std::memcpy(block_ + 4, text, length);
  block_[4 + length] = 0;
  sem_post(data_ready_);
}

}  // namespace ostrel
