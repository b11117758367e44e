#include "sim/image_builder.h"

#include "platform/settings.h"
#include "util/scrambler.h"

namespace ostrel::sim {

std::vector<std::uint8_t> MakeProtectedImage(const std::vector<std::uint8_t>& plain) {
  Scrambler scrambler(Hex32Setting(settings::kScrambleSeed), Hex32Setting(settings::kScrambleTaps));
  std::vector<std::uint8_t> file;
  file.reserve(plain.size() + 4);
  std::uint8_t feed = 0;
  for (const std::uint8_t byte : plain) {
    file.push_back(static_cast<std::uint8_t>(byte ^ scrambler.Next(feed)));
    feed = byte;
  }
  for (int i = 0; i < 4; ++i) {
    file.push_back(static_cast<std::uint8_t>(scrambler.state() >> (8 * i)));
  }
  return file;
}

}  // namespace ostrel::sim
