#pragma once

#include <cstdint>
#include <vector>

namespace ostrel::sim {

// A protected firmware file as the maker produces one: the plain image scrambled with the seed and taps
// of the settings, followed by the 4-byte verification word (least significant byte first).
std::vector<std::uint8_t> MakeProtectedImage(const std::vector<std::uint8_t>& plain);

}  // namespace ostrel::sim
