#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

class Settings;

// The descrambler of protected files as their producer uses it: the register's seed and its feedback taps
// (the settings OSTREL_SCRAMBLE_SEED and OSTREL_SCRAMBLE_TAPS).
struct ScrambleKey {
  std::uint32_t seed = 0;
  std::uint32_t taps = 0;
  static ScrambleKey Of(const Settings& settings);
};

// A firmware image in memory, loaded from an Intel HEX or binary file (the binary payload possibly
// scrambled and followed by its verification word), or from a short value given as text. Loaders throw
// Error with the exact text of the failure.
class FirmwareFile {
 public:
  static constexpr std::uint32_t kHexImageSize = 65536;

  std::uint32_t size = 0;      // meaningful bytes of data
  std::uint32_t position = 0;  // progress of the descrambling walk
  std::vector<std::uint8_t> data;
  std::uint32_t state = 0;  // descrambler register
  bool hex = false;
  bool is_protected = false;
  ScrambleKey key;  // of a protected binary file

  bool LoadFile(const std::string& path);
  // Descrambles a protected binary payload in place and checks its verification word; true when the file
  // is not protected, is hex, or the word matches.
  bool CheckScrambledPayload();
  // A hexadecimal value written most significant byte first; data holds it least significant byte first.
  // False when the text holds a character that is no hexadecimal digit.
  bool ParseHexFromStringToBuffer(const char* text);
  // A serial number (8 hexadecimal digits), a serial number and its SNE (20 characters), or an SNE alone
  // (12).
  bool ParseSnSneFromStringToBuffer(const char* text);

 private:
  void LoadHex(const std::string& path);
  void LoadBinary(const std::string& path);
};

// Loads an image file and checks its protected payload, as the updaters do before they program it: throws
// "Error loading file", `checksum_text` for a payload whose verification word does not match, or the loader's
// own text.
FirmwareFile LoadCheckedFile(const std::string& path, bool hex, bool is_protected, const ScrambleKey& key,
                             const char* checksum_text);
// The bytes an updater programs: the loaded size, less the verification word of a protected image (never
// below 0).
std::uint32_t ProgrammedSize(const FirmwareFile& file, bool is_protected);

// The direct updater's check of its image file before it touches the camera: kinds 30, 50, 51 and 53 use
// no file; any other loads it (binary, protected as given, or Intel HEX), descrambles and checks it. Throws
// the failure.
void CheckFile(const std::string& file_name, std::int32_t kind, bool hex, bool is_protected,
               const ScrambleKey& key);

// Whether the file is Intel HEX text: its first line is a sound record (see LooksLikeIntelHex). An image
// given by name (-fw-file, ostrelctl update --file) of that form is read as one.
bool IsIntelHexFile(const std::string& path);

// The little-endian bytes of the 32-bit number that the first 8 hexadecimal digits of the text spell.
void DecodeLegacySN(const char* text, std::uint8_t out[4]);

}  // namespace ostrel
