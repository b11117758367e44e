// Loads a file as the direct USB3 updater loads an Intel HEX image and prints what it holds, for the test
// that holds the reader to independent ones: "size N" and the N data bytes in hexadecimal on the next line
// (without the 4 bytes the image carries after its data), or "refused" and the loader's text.
#include <cstdio>

#include "firmware/firmware_file.h"
#include "util/error.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hex_load FILE\n");
    return 2;
  }
  ostrel::FirmwareFile file;
  file.hex = true;
  file.is_protected = false;
  try {
    file.LoadFile(argv[1]);
  } catch (const ostrel::Error& error) {
    std::printf("refused\n%s\n", error.what());
    return 0;
  }
  const std::uint32_t size = file.size - 4;
  std::printf("size %u\n", size);
  for (std::uint32_t i = 0; i < size; ++i) {
    std::printf("%02x", file.data[i]);
  }
  std::printf("\n");
  return 0;
}
