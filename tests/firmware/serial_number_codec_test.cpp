/*
 * Checks the packed form of a serial number against its twelve-character text. The fields sit at
 * fixed places: five letters, two characters for the top seven bits of word0, then two decimal
 * digits and three digit-alphabet symbols. Encoding and decoding are run against each other, then
 * bad text, the packed values that the check rejects and the alphabet lookups are tried one by
 * one.
 */
#include "firmware/serial_number_codec.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(SerialNumberCodecTest, EncodesAndDecodesBothWays) {
  PackedSerialNumber packed;
  // The number fills bits 25 to 31; the 25 zero bits below it come out as AAAAA, five bits to a
  // letter.
  packed.word0 = 13u << 25;
  packed.word1 = 42u;
  char text[13];
  EncodeSerialNumber(packed, text);
  EXPECT_STREQ(text, "AAAAA1342000");
  PackedSerialNumber decoded;
  ASSERT_TRUE(DecodeSerialNumber(text, &decoded));
  EXPECT_EQ(decoded.word0, packed.word0);
  EXPECT_EQ(decoded.word1, packed.word1);
  EXPECT_EQ(CheckSerialNumber(decoded), 0);

  ASSERT_TRUE(DecodeSerialNumber("KQ7ZB0599V3A", &decoded));
  EncodeSerialNumber(decoded, text);
  EXPECT_STREQ(text, "KQ7ZB0535V3A") << "99 is stored as 99 mod 64";
}

// Every number the seven bits can hold comes back from its text, 100 to 127 included.
TEST(SerialNumberCodecTest, EveryNumberRoundTrips) {
  for (std::uint32_t n = 0; n < 128; ++n) {
    const PackedSerialNumber packed{n << 25, 0};
    char text[13] = {};
    EncodeSerialNumber(packed, text);
    PackedSerialNumber decoded;
    ASSERT_TRUE(DecodeSerialNumber(text, &decoded)) << text;
    EXPECT_EQ(decoded.word0 >> 25, n) << text;
  }
}

TEST(SerialNumberCodecTest, RefusesCharactersOutsideTheirAlphabet) {
  PackedSerialNumber packed;
  EXPECT_FALSE(DecodeSerialNumber("aAAAA1342000", &packed));
  EXPECT_FALSE(DecodeSerialNumber("AAAA81342000", &packed)) << "8 is no letter-alphabet symbol";
  EXPECT_FALSE(DecodeSerialNumber("AAAAA13420W0", &packed));
  EXPECT_FALSE(DecodeSerialNumber("AAAAA13", &packed));
  EXPECT_FALSE(DecodeSerialNumber(nullptr, &packed));
}

TEST(SerialNumberCodecTest, OlderFormats) {
  EXPECT_EQ(CheckSerialNumber({0x0000001F, 0}), 3);
  EXPECT_EQ(CheckSerialNumber({0x01FFFFFE, 0}), 3) << "below 0x2000000: number bits all zero";
  EXPECT_EQ(CheckSerialNumber({0xFE000000, 0}), 3) << "number bits all ones";
  // 0x02000000 is 1 << 25, so the number is 1, the smallest one accepted.
  EXPECT_EQ(CheckSerialNumber({0x02000000, 0}), 0);
}

TEST(SerialNumberCodecTest, AlphabetIndices) {
  std::uint32_t index = 99;
  EXPECT_EQ(LetterIndex('7', &index), 0);
  EXPECT_EQ(index, 31u);
  EXPECT_EQ(DigitIndex('V', &index), 0);
  EXPECT_EQ(index, 31u);
  EXPECT_EQ(DigitIndex('W', &index), 1);
  EXPECT_EQ(LetterIndex('A', nullptr), 2);
  // The terminator must not count as a symbol, which a plain strchr over the alphabet would let it
  // do.
  EXPECT_EQ(LetterIndex('\0', &index), 1);
}

}  // namespace
}  // namespace ostrel
