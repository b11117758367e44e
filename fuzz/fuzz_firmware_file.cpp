// Firmware files and values given as text: the Intel HEX and binary loaders, the protected payload's check,
// hexadecimal strings and SN/SNE strings.
#include <string>

#include "firmware/firmware_file.h"
#include "fuzz_support.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = ostrel::fuzz::WriteInput("fw.bin", data, size);
  for (const bool hex : {true, false}) {
    ostrel::FirmwareFile image;
    image.hex = hex;
    image.is_protected = !hex;
    try {
      image.LoadFile(file);
      if (image.size > image.data.size()) {
        __builtin_trap();  // the meaningful bytes lie inside the buffer
      }
      image.CheckScrambledPayload();
    } catch (const ostrel::Error&) {
      // refused with its text
    }
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string line = text.substr(0, text.find('\0'));
  ostrel::FirmwareFile value;
  try {
    if (value.ParseHexFromStringToBuffer(line.c_str()) && value.size > value.data.size()) {
      __builtin_trap();
    }
    value.ParseSnSneFromStringToBuffer(line.c_str());
  } catch (const ostrel::Error&) {
    // refused with its text
  }
  return 0;
}
