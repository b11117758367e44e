#pragma once

#include <cstdint>

namespace ostrel {

// The millisecond tick count and waiting. Tests use a clock that advances without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t NowMs() = 0;  // wraps like the platform's tick count
  virtual void SleepMs(std::uint32_t ms) = 0;
};

class SteadyClock : public Clock {
 public:
  std::uint32_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
};

// The operating system's version as the diagnosis asks for it. On Linux the Windows version cannot be
// read, so ReadVersion answers false and the "cannot be read" values apply.
struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

class OsVersionSource {
 public:
  virtual ~OsVersionSource() = default;
  virtual bool ReadVersion(OsVersion* version) = 0;
};

class LinuxOsVersion : public OsVersionSource {
 public:
  bool ReadVersion(OsVersion*) override { return false; }
};

}  // namespace ostrel
