#pragma once

#include <semaphore.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/debug_output.h"

namespace ostrel {

// The debugger-output channel on Linux: a 4096-byte POSIX shared memory block "DBWIN_BUFFER" (the writer's
// process id, 32-bit little-endian, then the line, zero-terminated) and two named semaphores standing for
// the events DBWIN_BUFFER_READY (the block may be written) and DBWIN_DATA_READY (a line was written).
// The names carry the user id, so each user has a channel of their own (the setting OSTREL_DEBUG_CHANNEL
// names another channel).
namespace debug_channel {
inline constexpr std::size_t kBlockSize = 4096;
std::string Name(const char* object);  // "/ostrel-<uid>-<object>"
}  // namespace debug_channel

// The reader side of the channel.
class DebugChannelReader {
 public:
  DebugChannelReader() = default;
  ~DebugChannelReader() { Close(); }
  DebugChannelReader(const DebugChannelReader&) = delete;
  DebugChannelReader& operator=(const DebugChannelReader&) = delete;

  // Opens (or creates) the two semaphores and the block: 0, or the errno of the step that failed.
  int Open();
  // Waits at most `timeout_ms` for a line; false on a time-out.
  bool WaitForData(int timeout_ms);
  std::uint32_t ProcessId() const;
  // The line in the block, valid until BufferReady().
  const char* Text() const;
  // Lets the next writer write.
  void BufferReady();
  void Close();

 private:
  sem_t* buffer_ready_ = SEM_FAILED;
  sem_t* data_ready_ = SEM_FAILED;
  int block_fd_ = -1;
  int reader_fd_ = -1;  // holds a shared lock while this reader is attached
  const unsigned char* block_ = nullptr;
};

// OutputDebugStringA on Linux: writes a line into the channel when a reader takes it; when no reader
// frees the block within a short wait, the line is dropped silently.
class ChannelDebugOutput : public DebugOutput {
 public:
  ChannelDebugOutput() = default;
  ~ChannelDebugOutput() override;
  ChannelDebugOutput(const ChannelDebugOutput&) = delete;
  ChannelDebugOutput& operator=(const ChannelDebugOutput&) = delete;

  void OutputDebugStringA(const char* text) override;

 private:
  bool OpenLocked();

  std::mutex mutex_;  // one line at a time from this process
  bool opened_ = false;
  int reader_fd_ = -1;
  sem_t* buffer_ready_ = SEM_FAILED;
  sem_t* data_ready_ = SEM_FAILED;
  unsigned char* block_ = nullptr;
};

}  // namespace ostrel
