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
  // A controller image: its header, one section of data words loaded at the start of RAM, and the entry
  // section with the checksum of the data words. An FPGA image keeps the same first 12 bytes.
  const std::size_t words = (std::max<std::size_t>(size, 40) - 24) / 4;
  std::vector<std::uint8_t> image(12 + words * 4);
  for (std::size_t i = 12; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));  // a body that is neither erased nor zero
  }
  usb3::PutWordAt(image.data(), boot_image ? 0xB01C0000u | usb3::kImageSignature : 0xB01C0000u);
  usb3::PutWordAt(image.data() + 4, static_cast<std::uint32_t>(words));
  usb3::PutWordAt(image.data() + 8, Fx3Memories::kRamBase);
  const auto stamp = image.begin() + VirtualFx3::kVersionStampOffset;
  std::copy(VirtualFx3::kVersionStamp.begin(), VirtualFx3::kVersionStamp.end(), stamp);
  stamp[4] = static_cast<std::uint8_t>(version);
  stamp[5] = static_cast<std::uint8_t>(version >> 8);
  std::uint32_t checksum = 0;
  for (std::size_t word = 0; word < words; ++word) {
    checksum += usb3::WordAt(image.data() + 12 + 4 * word);
  }
  image.resize(image.size() + 12);
  usb3::PutWordAt(image.data() + image.size() - 8, Fx3Memories::kRamBase);
  usb3::PutWordAt(image.data() + image.size() - 4, checksum);
  image.resize(std::max(image.size(), size), 0xFF);
  return image;
}

}  // namespace ostrel::sim
