#include "firmware/firmware_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/image_builder.h"
#include "support/table_settings.h"
#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel {
namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::ThrownText;

// The thrown text is what ThrownText returns, which is \"(nothing thrown)\" for a load that
// succeeds. The name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
struct HexCase {
  const char* name;
  std::string text;
  const char* thrown;
};

// The descrambler as the settings' defaults give it, whatever the environment says.
ScrambleKey DefaultKey() {
  return ScrambleKey::Of(testing_support::TableSettings());
}

class HexFileTest : public testing::TestWithParam<HexCase> {};

TEST_P(HexFileTest, LoadsOrThrowsItsText) {
  TempFolder folder;
  FirmwareFile file;
  file.hex = true;
  file.is_protected = false;
  const std::string path = folder.Write("fw.hex", GetParam().text);
  // The loader's text, and its reason on a line of its own.
  const std::string thrown = ThrownText([&] { file.LoadFile(path); });
  EXPECT_EQ(thrown.substr(0, thrown.find('\n')), GetParam().thrown) << thrown;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexFileTest,
    testing::Values(
        HexCase{"Good", ":0300300002337A1E\n:00000001FF\n", "(nothing thrown)"},
        HexCase{"WrongChecksum", ":0300300002337A1F\n", "LoadFile - Wrong checksum"},
        HexCase{"LeadingSpace", " :0300300002337A1E\n", "Unknown file format"},
        HexCase{"Binary",
                std::string("\x7f"
                            "ELF\x02\x01",
                            6),
                "Unknown file format"},
        HexCase{"CutRecord", ":0300300002", "Unknown file format"},
        HexCase{"NotHexDigits", ":03003000G2337A1E\n", "Unknown file format"},
        HexCase{"PastTheSegment", ":02FFFF00AABB9B\n", "LoadFile - Record outside 64 KB"},
        HexCase{"UpperLinearAddress", ":020000040001F9\n:0100000055AA\n", "LoadFile - Record outside 64 KB"},
        HexCase{"DigitsAfterTheChecksum", ":0300300002337A1E00\n", "Unknown file format"},
        HexCase{"DataAfterTheEnd", ":00000001FF\n:0100000055AA\n", "Unknown file format"},
        HexCase{"OtherDataOverAnEarlierRecord", ":0300300002337A1E\n:0100310005C9\n", "Unknown file format"},
        HexCase{"Empty", "", "Unknown file format"},
        HexCase{"OnlyTheEnd", ":00000001FF\n", "Unknown file format"},
        HexCase{"WrongEndChecksum", ":0300300002337A1E\n:00000001FE\n", "LoadFile - Wrong checksum"},
        HexCase{"LineOf257Characters", ":7B" + std::string(258, '0') + "\n", "Unknown file format"},
        HexCase{"LineOf255Characters", ":7A010000" + std::string(244, '0') + "85\n:00000001FF\n",
                "(nothing thrown)"},
        HexCase{"BlankLinesAndCrLf", "\r\n:0300300002337A1E\r\n\r\n:00000001FF\r\n", "(nothing thrown)"}),
    [](const testing::TestParamInfo<HexCase>& param_info) { return param_info.param.name; });

TEST(FirmwareFileTest, HexRecordsLandAtTheirAddresses) {
  TempFolder folder;
  FirmwareFile file;
  file.hex = true;
  file.is_protected = false;
  ASSERT_TRUE(file.LoadFile(
      folder.Write("fw.hex", ":020000040000FA\n:0300300002337A1E\n:00000001FF\n\n:00000001FF\n")));
  EXPECT_EQ(file.size, 0x37u) << "the data's end and 4 more bytes";
  EXPECT_EQ(file.data.size(), 65536u + 4u);
  EXPECT_EQ(file.data[0x30], 0x02);
  EXPECT_EQ(file.data[0x31], 0x33);
  EXPECT_EQ(file.data[0x32], 0x7A);
  EXPECT_EQ(file.data[0x00], 0xFF) << "the zero base record is no data";
  EXPECT_EQ(file.data[0x33], 0xFF);
  EXPECT_TRUE(file.CheckScrambledPayload()) << "hex files carry no verification word";

  file.is_protected = true;
  EXPECT_EQ(ThrownText([&] { file.LoadFile(folder / "fw.hex"); }),
            "LoadFile - Encrypted hex files are not supported");
  file.hex = false;
  EXPECT_EQ(ThrownText([&] { file.LoadFile(folder / "missing.bin"); }), "LoadFile - Can not open fw file");
  EXPECT_EQ(ThrownText([&] { file.LoadFile(folder.Write("small.bin", "abc")); }),
            "LoadFile - File is too small");
  ASSERT_TRUE(file.LoadFile(folder.Write("four.bin", "abcd")));
  EXPECT_EQ(file.size, 4u);
  EXPECT_EQ(file.data.size(), 4u + 4096u);
}

TEST(FirmwareFileTest, ProtectedFilesOfTheBuilderDescrambleAndCheck) {
  std::vector<std::uint8_t> plain(996);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  }
  const std::vector<std::uint8_t> image = sim::MakeProtectedImage(plain);
  ASSERT_EQ(image.size(), 1000u);
  EXPECT_NE(std::vector<std::uint8_t>(image.begin(), image.begin() + 996), plain)
      << "the payload is scrambled";
  TempFolder folder;
  const auto load = [&](std::vector<std::uint8_t> bytes, bool is_protected) {
    FirmwareFile file;
    file.is_protected = is_protected;
    file.key = DefaultKey();
    file.LoadFile(folder.Write("fw.bin", std::string(bytes.begin(), bytes.end())));
    const bool ok = file.CheckScrambledPayload();
    return std::make_pair(ok, std::vector<std::uint8_t>(file.data.begin(), file.data.begin() + file.size));
  };
  const auto [ok, data] = load(image, true);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 996), plain);

  // (The last payload byte feeds no register step: the format's word does not cover it.)
  for (const std::size_t altered : {std::size_t{0}, std::size_t{500}, std::size_t{994}, std::size_t{999}}) {
    std::vector<std::uint8_t> spoilt = image;
    spoilt[altered] ^= 0x01;
    EXPECT_FALSE(load(spoilt, true).first) << "byte " << altered;
  }
  std::vector<std::uint8_t> spoilt = image;
  spoilt[999] ^= 0x01;
  const auto [taken, as_is] = load(spoilt, false);
  EXPECT_TRUE(taken) << "an unprotected file is taken as it stands";
  EXPECT_EQ(as_is, spoilt);
}

// A protected file made once and kept: the loader must descramble it to its plain bytes, and the builder of
// the simulated images must make it again. A change of the descrambler's seed or taps, which would refuse
// every genuine file, fails here even though a round trip through the same settings would still pass.
TEST(FirmwareFileTest, KnownProtectedFileDescramblesToItsPlainBytes) {
  const std::string plain_text = ReadFile(OSTREL_FIXTURES_DIR "/firmware/known_plain.bin");
  const std::string protected_text = ReadFile(OSTREL_FIXTURES_DIR "/firmware/known_protected.bin");
  ASSERT_EQ(plain_text.size(), 256u);
  ASSERT_EQ(protected_text.size(), 260u);
  const std::vector<std::uint8_t> plain(plain_text.begin(), plain_text.end());
  FirmwareFile file;
  file.is_protected = true;
  file.key = DefaultKey();
  file.LoadFile(OSTREL_FIXTURES_DIR "/firmware/known_protected.bin");
  EXPECT_TRUE(file.CheckScrambledPayload());
  EXPECT_EQ(std::vector<std::uint8_t>(file.data.begin(), file.data.begin() + 256), plain);
  const std::vector<std::uint8_t> made = sim::MakeProtectedImage(plain);
  EXPECT_EQ(std::string(made.begin(), made.end()), protected_text);
}

TEST(FirmwareFileTest, TheDirectUpdatersFileCheck) {
  TempFolder folder;
  const std::vector<std::uint8_t> image = sim::MakeProtectedImage(std::vector<std::uint8_t>(100, 0x42));
  const std::string good = folder.Write("good.bin", std::string(image.begin(), image.end()));
  const std::string bad = folder.Write("bad.bin", std::string(104, 'x'));
  EXPECT_EQ(ThrownText([&] { CheckFile(good, 1, false, true, DefaultKey()); }), "(nothing thrown)");
  EXPECT_EQ(ThrownText([&] { CheckFile(bad, 1, false, true, DefaultKey()); }), "Error checksum file");
  EXPECT_EQ(ThrownText([&] { CheckFile(bad, 1, false, false, DefaultKey()); }), "(nothing thrown)");
  EXPECT_EQ(ThrownText([&] { CheckFile("", 10, false, true, DefaultKey()); }), "Invalid filename");
  EXPECT_EQ(ThrownText([&] { CheckFile(folder / "none.bin", 10, false, true, DefaultKey()); }),
            "LoadFile - Can not open fw file");
  for (const int kind : {30, 50, 51, 53}) {
    EXPECT_EQ(ThrownText([&] { CheckFile("", kind, false, true, DefaultKey()); }), "(nothing thrown)")
        << "kind " << kind << " uses no file";
  }
}

// A name that is no image file fails at once: a FIFO nobody writes to does not hang the update, and a
// folder or a file larger than any flash is not read into memory.
TEST(FirmwareFileTest, OnlyARegularFileOfAnImagesSizeIsRead) {
  TempFolder folder;
  const std::string fifo = folder / "fifo";
  // Opening a FIFO for reading normally blocks until somebody opens it for writing, so the loader
  // has to find out the file's type without waiting on such an open.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = folder.Write("large.bin", "x");
  // Stretches the one-byte file to 17 MiB, which is past the size limit.
  ASSERT_EQ(truncate(large.c_str(), 17 << 20), 0);  // sparse: no disk is used
  // Both formats must give the same texts, so the checks have to come before the hex parser could
  // answer with its own \"Unknown file format\".
  for (const bool hex : {false, true}) {
    FirmwareFile file;
    file.hex = hex;
    file.is_protected = false;
    EXPECT_EQ(ThrownText([&] { file.LoadFile(fifo); }),
              "LoadFile - Can not open fw file\n" + fifo + " is not a regular file");
    EXPECT_EQ(ThrownText([&] { file.LoadFile(folder.path()); }),
              "LoadFile - Can not open fw file\n" + folder.path() + " is not a regular file");
    EXPECT_EQ(ThrownText([&] { file.LoadFile(large); }),
              "LoadFile - read data error\n" + large + " is larger than any firmware image");
  }
}

TEST(FirmwareFileTest, ValuesGivenAsText) {
  FirmwareFile file;
  // Digit pairs are taken from the left and stored last pair first, so 0102 becomes 02 01. With an
  // odd count the pairing still starts at the left: 123 splits into 12 and 3 and is stored as 03
  // 12, not as 23 01.
  ASSERT_TRUE(file.ParseHexFromStringToBuffer("0102"));
  EXPECT_EQ(file.data, (std::vector<std::uint8_t>{0x02, 0x01}));
  EXPECT_EQ(file.size, 2u);
  ASSERT_TRUE(file.ParseHexFromStringToBuffer("123"));
  EXPECT_EQ(file.data, (std::vector<std::uint8_t>{0x03, 0x12})) << "an odd last digit stands alone";
  // A lone dash is accepted and means no bytes: size is 0 though the buffer has 10.
  ASSERT_TRUE(file.ParseHexFromStringToBuffer("-"));
  EXPECT_EQ(file.size, 0u);
  EXPECT_EQ(file.data.size(), 10u);
  // The x is no hex digit and gives false; a null pointer, in contrast, throws.
  EXPECT_FALSE(file.ParseHexFromStringToBuffer("0x12"));
  EXPECT_EQ(ThrownText([&] { file.ParseHexFromStringToBuffer(nullptr); }),
            "ParseHexFromStringToBuffer - error input string is null");

  std::uint8_t sn[4] = {};
  DecodeLegacySN("12345678", sn);
  EXPECT_EQ(std::vector<std::uint8_t>(sn, sn + 4), (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(ThrownText([&] { DecodeLegacySN("1234567", sn); }), "DecodeLegacySN small input");

  // The length picks the form: 8 characters are a serial number, 12 an SNE, and 20 the serial
  // number followed by the SNE. The serial number takes bytes 0 to 3, low byte first, and the SNE
  // the 8 bytes after it.
  ASSERT_TRUE(file.ParseSnSneFromStringToBuffer("12345678"));
  EXPECT_EQ(file.size, 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.data.begin(), file.data.begin() + 4),
            (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
  ASSERT_TRUE(file.ParseSnSneFromStringToBuffer("12345678AAAAA1342000"));
  EXPECT_EQ(file.size, 12u);
  EXPECT_EQ(file.data[0], 0x78);
  // The digits 13 follow the five letters of the SNE and end up shifted left by one bit, as 26, in
  // the fourth byte of its part.
  EXPECT_EQ(file.data[7], 13 << 1) << "the SNE's packed words follow the serial number";
  // Without a serial number its four bytes are filled with 0xFF, so the SNE does not move to the
  // front.
  ASSERT_TRUE(file.ParseSnSneFromStringToBuffer("AAAAA1342000"));
  EXPECT_EQ(std::vector<std::uint8_t>(file.data.begin(), file.data.begin() + 4),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  // Nine characters fit no form. The other three have a valid length and fail on a character: an
  // exclamation mark in the SNE, a digit where its fifth letter belongs, and a Z in the serial
  // number, which surfaces with DecodeLegacySN's own text.
  const std::pair<const char*, const char*> refused[] = {
      {"123456789", "ParseSnSneFromStringToBuffer - error unexpected size of sn_sne_string"},
      {"12345678AAAAA13420!0", "ParseSnSneFromStringToBuffer Error on parsing SNE from string"},
      {"AAAA11342000", "ParseSnSneFromStringToBuffer Error on parsing only SNE from string"},
      {"1234567Z", "DecodeLegacySN invalid input"},
  };
  for (const auto& [text, thrown] : refused) {
    EXPECT_EQ(ThrownText([&] { file.ParseSnSneFromStringToBuffer(text); }), thrown) << text;
  }
}

}  // namespace
}  // namespace ostrel
