#pragma once

#include <cstdint>

#include "util/fixed_text.h"

namespace ostrel {

// One item of a camera's link chain, from the bus down to the camera.
struct HwItem {
  FixedText<512> summary;
  FixedText<128> node_id;
  std::uint8_t low_version = 0;
  std::uint8_t low_width = 0;
  std::uint8_t low_speed = 0;
  FixedText<128> device;
  FixedText<256> loc_path;
  FixedText<32> version;
  FixedText<32> width;
  FixedText<32> max_width;
  FixedText<32> speed;
  FixedText<32> max_speed;
  FixedText<32> payload;
  FixedText<32> max_payload;
  std::uint8_t is_camera = 0;
};

}  // namespace ostrel
