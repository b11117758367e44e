// ostrel-make-image: makes a protected firmware file (scrambled payload and verification word), as the
// maker's tools do, with the seed and taps of the settings. For the demo and for tests.
//   ostrel-make-image PLAIN_IMAGE PROTECTED_FILE
//   ostrel-make-image --stamped SIZE VERSION [--boot [--model MODEL]] PROTECTED_FILE
// The second form makes the plain image itself: SIZE bytes that a simulated camera runs as VERSION
// (major.minor as the camera shows it: 1.18), a controller boot image with --boot. A controller's version
// is in the digits of the model's family (decimal on a PE), every other in hexadecimal.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "inventory/camera_family.h"
#include "sim/image_builder.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "Usage: ostrel-make-image PLAIN_IMAGE PROTECTED_FILE\n"
               "       ostrel-make-image --stamped SIZE VERSION [--boot [--model MODEL]] PROTECTED_FILE\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint8_t> plain;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--stamped") {
    const bool boot = args.size() >= 5 && args[3] == "--boot";
    const bool with_model = boot && args.size() == 7 && args[4] == "--model";
    if (args.size() != 4 && !(boot && args.size() == 5) && !with_model) {
      return Usage();
    }
    const ostrel::VersionDigits digits =
        with_model ? ostrel::ControllerVersionDigits(args[5]) : ostrel::VersionDigits::kHexadecimal;
    std::size_t size = 0;
    try {
      size = std::stoul(args[1]);
    } catch (const std::exception&) {
      return Usage();
    }
    const std::optional<std::uint16_t> version = ostrel::ParseVersionWord(args[2], digits);
    if (size < 40 || size > 64 * 1024 * 1024 || !version) {
      std::fprintf(stderr, "ostrel-make-image: SIZE must be 40 bytes to 64 MB and VERSION like 1.18\n");
      return 1;
    }
    plain = ostrel::sim::MakeStampedImage(size, *version, boot);
  } else if (args.size() == 2) {
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "ostrel-make-image: cannot read %s\n", args[0].c_str());
      return 1;
    }
    plain.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    return Usage();
  }
  const std::vector<std::uint8_t> image = ostrel::sim::MakeProtectedImage(plain);
  std::ofstream out(args.back(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "ostrel-make-image: cannot write %s\n", args.back().c_str());
    return 1;
  }
  return 0;
}
