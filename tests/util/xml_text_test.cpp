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

// Bytes that are not well-formed UTF-8 are read one by one as Latin-1 (so "\xED" is "í").
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlTextTest,
    testing::Values(TextCase{"WellFormed", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                             "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    TextCase{"Surrogate", "a\xED\xA0\x80z", "a\xC3\xAD\xC2\xA0\xC2\x80z"},
                    TextCase{"OverlongThreeBytes", "\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},
                    TextCase{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", "\xC3\xB0\xC2\x8F\xC2\xBF\xC2\xBF"},
                    TextCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
                    TextCase{"NonCharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                    TextCase{"ControlBytes", std::string("a\x01\tb\0c", 6), "a?\tb?c"},
                    TextCase{"CutSequence", "\xE2\x82", "\xC3\xA2\xC2\x82"}),
    [](const testing::TestParamInfo<TextCase>& param) { return param.param.name; });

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
