#include "firmware/firmware_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "firmware/intel_hex.h"
#include "firmware/serial_number_codec.h"
#include "platform/settings.h"
#include "util/ascii_text.h"
#include "util/error.h"
#include "util/file_handle.h"
#include "util/scrambler.h"

namespace ostrel {
namespace {

constexpr std::uint32_t kHexTrailer = 4;
constexpr std::uint32_t kBinarySlack = 4096;
// No firmware file of any kind comes near this (the largest flash is 8 MB): a larger one is no image, and is
// not read into memory.
constexpr long kMaxFileBytes = 16l << 20;

// Opens a firmware file for reading: only a regular file, opened without waiting (a FIFO with no writer, a
// device), so that a wrong name fails at once instead of hanging or filling the memory.
FileHandle OpenFirmwareFile(const std::string& path, const char* mode) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw Error("LoadFile - Can not open fw file");
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    throw Error("LoadFile - Can not open fw file\n" + path + " is not a regular file");
  }
  if (status.st_size > kMaxFileBytes) {
    close(fd);
    throw Error("LoadFile - read data error\n" + path + " is larger than any firmware image");
  }
  FileHandle file(fdopen(fd, mode));
  if (!file) {
    close(fd);
    throw Error("LoadFile - Can not open fw file");
  }
  return file;
}

// The byte that the two digits at text[at] spell, or -1.
int HexByte(const char* text, std::size_t length, std::size_t at) {
  if (at + 2 > length) {
    return -1;
  }
  const int high = AsciiHexValue(text[at]);
  const int low = AsciiHexValue(text[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

void WriteWord(std::uint8_t* out, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
}

// The SNE's 12 characters into bytes 4 to 11.
bool DecodeSne(const char* text, std::vector<std::uint8_t>& data) {
  char sne[13] = {};
  std::memcpy(sne, text, 12);
  PackedSerialNumber packed;
  if (!DecodeSerialNumber(sne, &packed)) {
    return false;
  }
  WriteWord(data.data() + 4, packed.word0);
  WriteWord(data.data() + 8, packed.word1);
  return true;
}

}  // namespace

bool FirmwareFile::LoadFile(const std::string& path) {
  if (hex) {
    LoadHex(path);
  } else {
    LoadBinary(path);
  }
  position = 0;
  state = key.seed;
  return true;
}

void FirmwareFile::LoadHex(const std::string& path) {
  if (is_protected) {
    throw Error("LoadFile - Encrypted hex files are not supported");
  }
  const FileHandle file = OpenFirmwareFile(path, "rb");
  std::string text;
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
    text.append(chunk, got);
  }
  if (std::ferror(file.get()) != 0) {
    throw Error("LoadFile - read data error");
  }
  IntelHexImage image = ParseIntelHex(text);
  // The image carries 4 more 0xFF bytes after its data: they are in the buffer too, also after a record
  // that ends at the top of the 64 KB.
  data = std::move(image.data);
  data.resize(kHexImageSize + kHexTrailer, 0xFF);
  size = image.size + kHexTrailer;
}

bool IsIntelHexFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  char head[512];
  ssize_t got = -1;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    got = read(fd, head, sizeof head);
  }
  close(fd);
  return got > 0 && LooksLikeIntelHex(std::string_view(head, static_cast<std::size_t>(got)));
}

void FirmwareFile::LoadBinary(const std::string& path) {
  const FileHandle file = OpenFirmwareFile(path, "rb");
  if (std::fseek(file.get(), 0, SEEK_END) != 0) {
    throw Error("LoadFile - Can not seek file end");
  }
  const long length = std::ftell(file.get());
  if (length < 0) {
    throw Error("LoadFile - Can not seek file end");
  }
  if (length < 4) {
    throw Error("LoadFile - File is too small");
  }
  size = static_cast<std::uint32_t>(length);
  data.assign(static_cast<std::size_t>(size) + kBinarySlack, 0);
  std::rewind(file.get());
  if (std::fread(data.data(), 1, size, file.get()) != size) {
    throw Error("LoadFile - read data error");
  }
}

bool FirmwareFile::CheckScrambledPayload() {
  if (!is_protected || hex) {
    return true;
  }
  if (size < 4 || data.size() < size) {
    return false;
  }
  Scrambler scrambler(state, key.taps);
  const std::uint32_t payload = size - 4;
  std::uint8_t feed = 0;
  for (position = 0; position < payload; ++position) {
    data[position] ^= scrambler.Next(feed);
    feed = data[position];
  }
  state = scrambler.state();
  for (int i = 0; i < 4; ++i) {
    if (data[payload + static_cast<std::uint32_t>(i)] != static_cast<std::uint8_t>(state >> (8 * i))) {
      return false;
    }
  }
  return true;
}

bool FirmwareFile::ParseHexFromStringToBuffer(const char* text) {
  if (text == nullptr) {
    throw Error("ParseHexFromStringToBuffer - error input string is null");
  }
  const std::size_t length = std::strlen(text);
  // Both stand for no value: size is 0, though data holds ten zero bytes.
  if (length == 0 || std::strcmp(text, "-") == 0) {
    data.assign(10, 0);
    size = 0;
    return true;
  }
  // Digit pairs are taken from the left and stored from the right: "1234" gives 34 12. The
  // rounding up gives an odd last digit a byte of its own, so "123" gives 03 12.
  const std::size_t n = (length + 1) / 2;
  std::vector<std::uint8_t> bytes(n, 0);
  for (std::size_t pair = 0; pair < n; ++pair) {
    int value = 0;
    for (std::size_t at = 2 * pair; at < std::min(length, 2 * pair + 2); ++at) {
      const int digit = AsciiHexValue(text[at]);
      if (digit < 0) {
        // data and size keep their former contents, as the bytes are built aside.
        return false;
      }
      value = value * 16 + digit;
    }
    bytes[n - 1 - pair] = static_cast<std::uint8_t>(value);
  }
  data = std::move(bytes);
  size = static_cast<std::uint32_t>(n);
  return true;
}

void DecodeLegacySN(const char* text, std::uint8_t out[4]) {
  if (text == nullptr || std::strlen(text) < 8) {
    throw Error("DecodeLegacySN small input");
  }
  for (int i = 0; i < 4; ++i) {
    // Pairs are read from the right, "12345678" giving 78 56 34 12. The fixed length 8 keeps to
    // the SN when ParseSnSneFromStringToBuffer passes a text of 20 characters.
    const int byte = HexByte(text, 8, static_cast<std::size_t>(6 - 2 * i));
    if (byte < 0) {
      throw Error("DecodeLegacySN invalid input");
    }
    out[i] = static_cast<std::uint8_t>(byte);
  }
}

bool FirmwareFile::ParseSnSneFromStringToBuffer(const char* text) {
  if (text == nullptr) {
    throw Error("ParseSnSneFromStringToBuffer - error input string is null");
  }
  // Bytes 0 to 3 hold the SN and 4 to 11 the SNE; 8 characters give only the SN, 20 both.
  std::vector<std::uint8_t> bytes(13, 0);
  const std::size_t length = std::strlen(text);
  if (length == 8) {
    DecodeLegacySN(text, bytes.data());
    size = 4;
  } else if (length == 20) {
    DecodeLegacySN(text, bytes.data());
    if (!DecodeSne(text + 8, bytes)) {
      throw Error("ParseSnSneFromStringToBuffer Error on parsing SNE from string");
    }
    size = 12;
  } else if (length == 12) {
    bytes.assign(13, 0xFF);
    if (!DecodeSne(text, bytes)) {
      throw Error("ParseSnSneFromStringToBuffer Error on parsing only SNE from string");
    }
    size = 12;
  } else {
    throw Error("ParseSnSneFromStringToBuffer - error unexpected size of sn_sne_string");
  }
  // Reached only after the decoding worked, so a throw leaves data and size as they were.
  data = std::move(bytes);
  return true;
}

ScrambleKey ScrambleKey::Of(const Settings& settings) {
  return {settings.Hex32(settings::kScrambleSeed), settings.Hex32(settings::kScrambleTaps)};
}

void CheckFile(const std::string& file_name, std::int32_t kind, bool hex, bool is_protected,
               const ScrambleKey& key) {
  if (kind == 30 || kind == 50 || kind == 51 || kind == 53) {
    return;
  }
  if (file_name.empty()) {
    throw Error("Invalid filename");
  }
  LoadCheckedFile(file_name, hex, is_protected, key, "Error checksum file");
}

FirmwareFile LoadCheckedFile(const std::string& path, bool hex, bool is_protected, const ScrambleKey& key,
                             const char* checksum_text) {
  FirmwareFile file;
  file.hex = hex;
  file.is_protected = is_protected;
  file.key = key;
  if (!file.LoadFile(path)) {
    throw Error("Error loading file");
  }
  if (!file.CheckScrambledPayload()) {
    throw Error(checksum_text);
  }
  return file;
}

std::uint32_t ProgrammedSize(const FirmwareFile& file, bool is_protected) {
  if (!is_protected) {
    return file.size;
  }
  // The four check bytes are not programmed: 1028 bytes in the file give 1024. A size below 4
  // gives 0, where the unsigned subtraction would wrap.
  return file.size >= 4 ? file.size - 4 : 0;
}

}  // namespace ostrel
