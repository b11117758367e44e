#include "debugcapture/debug_monitor.h"

#include <pthread.h>
#include <unistd.h>

#include "platform/debug_channel.h"
#include "util/running_log.h"

namespace ostrel {

DebugMonitor::DebugMonitor() = default;

DebugMonitor::~DebugMonitor() {
  Stop();
}

unsigned DebugMonitor::Start() {
  channel_ = std::make_unique<DebugChannelReader>();
  if (const int error = channel_->Open()) {
    if (!channel_->problem().empty()) {
      Log("The debug channel is not used: %s\n", channel_->problem().c_str());
    }
    return static_cast<unsigned>(error);
  }
  own_process_id_ = static_cast<std::uint32_t>(getpid());
  // Cleared before the thread starts, or Capture would end at once after an earlier Stop.
  stop_ = 0;
  try {
    capture_ = std::thread([this] { Capture(); });
  } catch (const std::system_error& error) {
    stop_ = 1;
    return static_cast<unsigned>(error.code().value());
  }
  // Writers wait while a line is handled: the capture thread gets the highest priority it may have.
  sched_param priority{};
  priority.sched_priority = sched_get_priority_max(SCHED_OTHER);
  pthread_setschedparam(capture_.native_handle(), SCHED_OTHER, &priority);
  started_ = 1;
  return 0;
}

namespace {
constexpr int kWaitSliceMs = 20;
}  // namespace

void DebugMonitor::Capture() {
  // The wait for a line is cut in slices of 20 ms (within the 100 ms it may last): a stop is seen within
  // 20 ms, and the channel's semaphore, which other processes share, is never posted to wake the thread.
  while (stop_ == 0) {
    if (!channel_->WaitForData(kWaitSliceMs)) {
      continue;
    }
    const std::uint32_t writer = channel_->ProcessId();
    if (all_processes != 0 || writer == own_process_id_) {
      OnDebugString(writer, channel_->Text());
    }
    channel_->BufferReady();
  }
}

void DebugMonitor::Stop() {
  // Without a running thread only the channel is released, so repeated calls do no harm.
  if (capture_.joinable()) {
    stop_ = 1;
    capture_.join();
  }
  channel_.reset();
}

void DebugMonitor::OnDebugString(std::uint32_t, const char*) {}

}  // namespace ostrel
