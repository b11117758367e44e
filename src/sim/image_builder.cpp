#include "sim/image_builder.h"

#include <algorithm>

#include "platform/settings.h"
#include "platform/usb3_protocol.h"
#include "sim/virtual_fx3.h"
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

std::vector<std::uint8_t> MakeStampedImage(std::size_t size, std::uint16_t version, bool boot_image) {
  std::vector<std::uint8_t> image(std::max<std::size_t>(size, 16));
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));  // a body that is neither erased nor zero
  }
  image[0] = boot_image ? static_cast<std::uint8_t>(usb3::kImageSignature) : 0;
  image[1] = boot_image ? static_cast<std::uint8_t>(usb3::kImageSignature >> 8) : 0;
  const auto stamp = image.begin() + VirtualFx3::kVersionStampOffset;
  std::copy(VirtualFx3::kVersionStamp.begin(), VirtualFx3::kVersionStamp.end(), stamp);
  stamp[4] = static_cast<std::uint8_t>(version);
  stamp[5] = static_cast<std::uint8_t>(version >> 8);
  return image;
}

}  // namespace ostrel::sim
