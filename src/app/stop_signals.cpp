#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace ostrel {

namespace {

// The signal that only wakes the waiting thread when the run is over (one of the real-time signals, which
// nothing else of the program uses).
int WakeSignal() {
  return SIGRTMIN + 1;
}

// The stop signals, and the wake signal with them.
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, WakeSignal());
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { Wait(); });
}

StopSignals::~StopSignals() {
  stopping_ = true;
  pthread_kill(thread_.native_handle(), WakeSignal());
  thread_.join();
}

StopSignals::Target::Target(StopSignals* owner, std::function<void()> stop) : owner_(owner) {
  if (owner_ != nullptr) {
    owner_->SetStop(std::move(stop));
  }
}

StopSignals::Target::~Target() {
  if (owner_ != nullptr) {
    owner_->SetStop({});
  }
}

void StopSignals::SetStop(std::function<void()> stop) {
  const MutexLock lock(mutex_);
  stop_ = std::move(stop);
  if (stop_ && received_.load() != 0) {
    stop_();
  }
}

std::string StopSignals::Name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

void StopSignals::Wait() {
  const sigset_t set = StopSet();
  while (!stopping_) {
    // Waits without a time-out and costs nothing meanwhile: the end of the run wakes it.
    const int signal = sigwaitinfo(&set, nullptr);
    if (signal <= 0 || signal == WakeSignal()) {
      continue;
    }
    if (received_.load() != 0) {
      // Asked twice: end now, as an unblocked signal would.
      std::fprintf(stderr, "%s again: ending at once\n", Name(signal).c_str());
      std::fflush(nullptr);
      _exit(128 + signal);
    }
    received_ = signal;
    const MutexLock lock(mutex_);
    if (stop_) {
      stop_();
    }
  }
}

}  // namespace ostrel
