#pragma once

#include <cstdint>

namespace ostrel {

// A camera's serial number: 12 characters for people ("AAAAA1342000") and 8 packed bytes (two 32-bit
// little-endian words) in the camera's information partition.
struct PackedSerialNumber {
  std::uint32_t word0 = 0;
  std::uint32_t word1 = 0;
};

inline constexpr const char* kLetterAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
inline constexpr const char* kDigitAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

// Writes the 12 characters and a terminating zero into `text` (13 bytes). Never fails.
void EncodeSerialNumber(const PackedSerialNumber& packed, char* text);
// False when a letter or digit position holds a character outside its alphabet (or the text is short).
bool DecodeSerialNumber(const char* text, PackedSerialNumber* packed);
// 0 when word 0 is of the current format, 3 for an older one.
int CheckSerialNumber(const PackedSerialNumber& packed);
// The index of the character in its alphabet: 0 found, 1 not found, 2 no output place.
int LetterIndex(char character, std::uint32_t* index);
int DigitIndex(char character, std::uint32_t* index);

}  // namespace ostrel
