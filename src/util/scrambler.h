#pragma once

#include <cstdint>

namespace ostrel {

// The register of the protected firmware file format. For each payload byte it runs eight steps fed by the
// plain byte before it (0 for the first): the register shifts left and takes in, as its lowest bit, the
// parity of its tapped bits exclusive-or the feed byte's top bit; the payload byte is then the plain byte
// exclusive-or the register's low byte. After the payload, the register itself is the verification word.
class Scrambler {
 public:
  Scrambler(std::uint32_t seed, std::uint32_t taps) : state_(seed), taps_(taps) {}

  // Advances over one byte and returns the mask for the next payload byte.
  std::uint8_t Next(std::uint8_t feed) {
    for (int step = 0; step < 8; ++step) {
      const std::uint32_t bit = (Parity(state_ & taps_) ^ (feed >> 7)) & 1u;
      state_ = (state_ << 1) | bit;
      feed = static_cast<std::uint8_t>(feed << 1);
    }
    return static_cast<std::uint8_t>(state_);
  }
  std::uint32_t state() const { return state_; }

 private:
  static std::uint32_t Parity(std::uint32_t value) {
    return static_cast<std::uint32_t>(__builtin_parity(value));
  }

  std::uint32_t state_;
  std::uint32_t taps_;
};

}  // namespace ostrel
