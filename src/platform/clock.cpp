/*
 * Supplies millisecond ticks and thread sleeps from the standard library.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace ostrel {

std::uint32_t SteadyClock::NowMs() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Keeps the low 32 bits, so the count wraps about every 49.7 days.
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SteadyClock::SleepMs(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace ostrel
