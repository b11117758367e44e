/*
 * Converts a camera serial number between its 12-character text and two packed words. Five letters
 * fill bits 0 to 24 of word 0 and a two-digit number bits 25 to 31; word 1 holds a second number
 * in bits 0 to 5 and three alphabet digits in bits 6 to 20. Encoding and decoding share these bit
 * places, so they must change together.
 */
#include "firmware/serial_number_codec.h"

#include <cstring>

namespace ostrel {

namespace {

int IndexIn(const char* alphabet, char character, std::uint32_t* index) {
  if (index == nullptr) {
    return 2;
  }
  // strchr also finds the terminating zero of the alphabet, which would give index 32, so a zero
  // character is ruled out first.
  const char* found = character != '\0' ? std::strchr(alphabet, character) : nullptr;
  if (found == nullptr) {
    return 1;
  }
  *index = static_cast<std::uint32_t>(found - alphabet);
  return 0;
}

std::uint32_t Bits(std::uint32_t word, int first, int count) {
  return (word >> first) & ((1u << count) - 1);
}

}  // namespace

int LetterIndex(char character, std::uint32_t* index) {
  return IndexIn(kLetterAlphabet, character, index);
}

int DigitIndex(char character, std::uint32_t* index) {
  return IndexIn(kDigitAlphabet, character, index);
}

void EncodeSerialNumber(const PackedSerialNumber& packed, char* text) {
  for (int i = 0; i < 5; ++i) {
    text[i] = kLetterAlphabet[Bits(packed.word0, 5 * i, 5)];
  }
  const std::uint32_t n = Bits(packed.word0, 25, 7);
  // n runs to 127: its tens past 9 are written as the characters after '9' (':' to '<'), which decoding
  // reads back the same way, so every n round-trips.
  text[5] = static_cast<char>('0' + n / 10);
  text[6] = static_cast<char>('0' + n % 10);
  const std::uint32_t m = Bits(packed.word1, 0, 6);
  text[7] = static_cast<char>('0' + m / 10);
  text[8] = static_cast<char>('0' + m % 10);
  for (int i = 0; i < 3; ++i) {
    text[9 + i] = kDigitAlphabet[Bits(packed.word1, 6 + 5 * i, 5)];
  }
  text[12] = '\0';
}

// The output is cleared first because the fields are or-ed in; after a failure it can hold the
// fields decoded so far.
bool DecodeSerialNumber(const char* text, PackedSerialNumber* packed) {
  *packed = PackedSerialNumber{};
  if (text == nullptr || std::strlen(text) < 12) {
    return false;
  }
  for (int i = 0; i < 5; ++i) {
    std::uint32_t index = 0;
    if (LetterIndex(text[i], &index) != 0) {
      return false;
    }
    packed->word0 |= index << (5 * i);
  }
  // The pair "<7" reads back as 12 * 10 + 7 = 127, the largest number the 7-bit field holds.
  const auto two_digits = [&](int at) {
    return static_cast<std::uint32_t>((text[at] - '0') * 10 + (text[at + 1] - '0'));
  };
  packed->word0 |= (two_digits(5) & 0x7F) << 25;
  packed->word1 |= two_digits(7) % 64;
  for (int i = 0; i < 3; ++i) {
    std::uint32_t index = 0;
    if (DigitIndex(text[9 + i], &index) != 0) {
      return false;
    }
    packed->word1 |= index << (6 + 5 * i);
  }
  return true;
}

// Index 0x1F is the letter '7' in the first position.
int CheckSerialNumber(const PackedSerialNumber& packed) {
  const std::uint32_t first = Bits(packed.word0, 0, 5);
  const std::uint32_t number = Bits(packed.word0, 25, 7);
  return first == 0x1F || number == 0x7F || number == 0 ? 3 : 0;
}

}  // namespace ostrel
