#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace ostrel::fuzz {

// A folder of this fuzzing process; inputs are written into files there because the parsers read files.
inline const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/ostrel-fuzz-XXXXXX";
    return std::string(mkdtemp(pattern.data()) != nullptr ? pattern.c_str() : "/tmp");
  }();
  return folder;
}

inline std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string file = Folder() + "/" + name;
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return file;
}

}  // namespace ostrel::fuzz
