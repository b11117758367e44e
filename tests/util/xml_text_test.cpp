// Text written into reports and JSON documents: whatever bytes a debug line, a camera or a file brings, the
// result is text an XML 1.0 parser takes.
#include "util/xml_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_folder.h"

namespace ostrel {
namespace {

struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

class XmlTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(XmlTextTest, WritesOnlyCharactersXmlAllows) {
  EXPECT_EQ(XmlText(GetParam().in), GetParam().out);
}

// Each longest start of a well-formed sequence (a "maximal subpart") and each stray byte is one U+FFFD.
#define FFFD "\xEF\xBF\xBD"
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlTextTest,
    testing::Values(TextCase{"WellFormed", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                             "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    TextCase{"Latin1", "caf\xE9 \xFF\xFE", "caf" FFFD " " FFFD FFFD},
                    TextCase{"Surrogate", "a\xED\xA0\x80z", "a" FFFD FFFD FFFD "z"},
                    TextCase{"OverlongTwoBytes", "\xC0\xAF", FFFD FFFD},
                    TextCase{"OverlongThreeBytes", "\xE0\x80\xAF", FFFD FFFD FFFD},
                    TextCase{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
                    TextCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
                    TextCase{"NonCharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", FFFD FFFD},
                    TextCase{"ControlBytes", std::string("a\x01\tb\0c", 6), "a?\tb?c"},
                    TextCase{"CutSequence", "\xE2\x82", FFFD},
                    TextCase{"CutBeforeAnother", "\xF0\x9F\x98\xE2\x82\xAC", FFFD "\xE2\x82\xAC"},
                    TextCase{"CutBeforeAscii", "\xE2\x82<", FFFD "<"},
                    TextCase{"StrayContinuation",
                             "\x80\xBF"
                             "a",
                             FFFD FFFD "a"}),
    [](const testing::TestParamInfo<TextCase>& param) { return param.param.name; });

// What comes in keeps its control bytes and its non-characters: only what is not UTF-8 changes.
TEST(Utf8TextTest, ReplacesOnlyWhatIsNotUtf8) {
  EXPECT_EQ(Utf8Text(std::string("\x01\xEF\xBF\xBE\xC3\xA9\xE9\0", 8)),
            std::string("\x01\xEF\xBF\xBE\xC3\xA9" FFFD "\0", 10));
  EXPECT_EQ(Utf8Text("\xF0\x9F\x98"), FFFD);
}

TEST(XmlTextTest, AnyBytesMakeADocumentXmllintTakes) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    for (const int j : {0x80, 0x9F, 0xA0, 0xBF, 0xBE}) {
      bytes += static_cast<char>(i);
      bytes += static_cast<char>(j);
      bytes += static_cast<char>(0xBF);
    }
  }
  testing_support::TempFolder folder;
  const std::string file =
      folder.Write("t.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>" + HtmlText(bytes) + "</t>\n");
  EXPECT_EQ(std::system(("xmllint --noout " + file).c_str()), 0);
}

}  // namespace
}  // namespace ostrel
