#pragma once

#include <semaphore.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/debug_output.h"
#include "util/mutex.h"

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

// The channel's four objects, shared by a reader and its writers. Each is made afresh with mode 0600, or,
// when it exists, used only when it belongs to the user alone: another user who made it first could read
// the lines, forge them or stall the writers.
struct DebugChannelObjects {
  DebugChannelObjects() = default;
  ~DebugChannelObjects() { Close(); }
  DebugChannelObjects(const DebugChannelObjects&) = delete;
  DebugChannelObjects& operator=(const DebugChannelObjects&) = delete;

  // 0, or the errno of the step that failed (EPERM for an object that is not the user's; `problem` says
  // which and why). A reader `create`s the objects that do not exist yet; a writer only opens those a reader
  // made (ENOENT without one), so that a writer without a reader leaves nothing behind.
  int Open(bool create);
  void Close();
  // Removes the channel's names, so that the next reader or writer makes new objects.
  static void Unlink();

  sem_t* buffer_ready = SEM_FAILED;
  sem_t* data_ready = SEM_FAILED;
  int block_fd = -1;
  int reader_fd = -1;  // the marker whose lock tells writers that a reader is attached
  std::string problem;
};

// The reader side of the channel. The block is read through its descriptor, never mapped: a block that a
// writer truncated yields no line rather than a fault.
class DebugChannelReader {
 public:
  DebugChannelReader() = default;
  ~DebugChannelReader() { Close(); }
  DebugChannelReader(const DebugChannelReader&) = delete;
  DebugChannelReader& operator=(const DebugChannelReader&) = delete;

  // Opens (or creates) the channel's objects: 0, or the errno of the step that failed.
  int Open();
  // Why Open refused an object; empty otherwise.
  const std::string& problem() const { return objects_.problem; }
  // Waits at most `timeout_ms` for a line and copies it out of the block; false on a time-out, or when the
  // block held no line (it was cut short).
  bool WaitForData(int timeout_ms);
  std::uint32_t ProcessId() const { return process_id_; }
  // The line last copied: at most kBlockSize - 4 characters, always terminated.
  const char* Text() const { return text_.data(); }
  // Lets the next writer write.
  void BufferReady();
  // Detaches; the last reader to go removes the channel's names.
  void Close();

  // The line in a block's bytes as read (`size` of them): the writer's process id and the text up to the
  // first zero or the end of the block. False when the bytes are too few to hold a line.
  static bool ParseBlock(const unsigned char* bytes, std::size_t size, std::uint32_t* process_id,
                         std::array<char, debug_channel::kBlockSize - 3>* text);

 private:
  DebugChannelObjects objects_;
  bool attached_ = false;
  std::uint32_t process_id_ = 0;
  std::array<char, debug_channel::kBlockSize - 3> text_{};
};

// OutputDebugStringA on Linux: writes a line into the channel when a reader takes it; when no reader
// frees the block within a short wait, the line is dropped silently.
class ChannelDebugOutput : public DebugOutput {
 public:
  ChannelDebugOutput() = default;
  ~ChannelDebugOutput() override = default;
  ChannelDebugOutput(const ChannelDebugOutput&) = delete;
  ChannelDebugOutput& operator=(const ChannelDebugOutput&) = delete;

  void OutputDebugStringA(const char* text) override;

 private:
  // The objects, opened again when the reader they belonged to has gone (a new reader makes new ones).
  bool OpenLocked() REQUIRES(mutex_);

  Mutex mutex_;  // one line at a time from this process
  DebugChannelObjects objects_ GUARDED_BY(mutex_);
  bool opened_ GUARDED_BY(mutex_) = false;
  bool tried_ GUARDED_BY(mutex_) = false;
  std::int64_t last_open_ms_ GUARDED_BY(mutex_) = 0;
};

}  // namespace ostrel
