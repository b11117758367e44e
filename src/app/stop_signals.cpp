#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace ostrel {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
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
  thread_.join();
}

void StopSignals::SetStop(std::function<void()> stop) {
  const std::lock_guard<std::mutex> lock(mutex_);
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
  const timespec poll{0, 100 * 1000 * 1000};  // the end of the run is noticed within 100 ms
  while (!stopping_) {
    const int signal = sigtimedwait(&set, nullptr, &poll);
    if (signal <= 0) {
      continue;
    }
    if (received_.load() != 0) {
      // Asked twice: end now, as an unblocked signal would.
      std::fprintf(stderr, "%s again: ending at once\n", Name(signal).c_str());
      std::fflush(nullptr);
      _exit(128 + signal);
    }
    received_ = signal;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) {
      stop_();
    }
  }
}

}  // namespace ostrel
