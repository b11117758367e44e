// ostrel-make-image: makes a protected firmware file (scrambled payload and verification word) from a plain
// image, as the maker's tools do, with the seed and taps of the settings. For the demo and for tests.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/image_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: ostrel-make-image PLAIN_IMAGE PROTECTED_FILE\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ostrel-make-image: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> plain((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> image = ostrel::sim::MakeProtectedImage(plain);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "ostrel-make-image: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
