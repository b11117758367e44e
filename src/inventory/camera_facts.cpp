/*
 * Turns link readings into display text and a PCI Express generation number, with a fallback for
 * unknown values.
 */
#include "inventory/camera_facts.h"

#include <array>
#include <cstddef>

namespace ostrel {

const char* UsbLinkText(UsbLink link) {
  switch (link) {
    case UsbLink::kUsb3:
      return "USB 3.0";
    case UsbLink::kUsb2:
      return "USB 2.0";
    default:
      return "N/A";
  }
}

std::optional<int> PcieGeneration(double speed_gts) {
  constexpr std::array<double, 6> kSpeeds = {2.5, 5.0, 8.0, 16.0, 32.0, 64.0};
  for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
    // A tolerance of 0.01 absorbs rounding: 7.995 still gives generation 3.
    if (speed_gts > kSpeeds[i] - 0.01 && speed_gts < kSpeeds[i] + 0.01) {
      return static_cast<int>(i) + 1;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel
