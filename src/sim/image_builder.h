#pragma once

#include <cstdint>
#include <vector>

namespace ostrel::sim {

// A protected firmware file as the maker produces one: the plain image scrambled with the seed and taps
// of the settings, followed by the 4-byte verification word (least significant byte first).
std::vector<std::uint8_t> MakeProtectedImage(const std::vector<std::uint8_t>& plain);

// A plain image of about `size` bytes (at least 40) that the simulated cameras run as the given version (as
// the camera shows it: major in the high byte): a controller image that also loads into RAM; a boot image
// starts with the controller's image signature.
std::vector<std::uint8_t> MakeStampedImage(std::size_t size, std::uint16_t version, bool boot_image);

}  // namespace ostrel::sim
