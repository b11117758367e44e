/*
 * Checks the helpers that put text into limited space. CopyStr refuses a text that is too long and
 * cuts at an unprintable byte, CopyCut and FixedText cut to the capacity, Format builds long
 * strings, and FitWholeLines drops whole lines and counts them.
 */
#include "util/fixed_text.h"

#include <gtest/gtest.h>

#include <string>

#include "util/error.h"

namespace ostrel {
namespace {

TEST(CopyStrTest, StoresTextThatFitsAndRefusesTextThatDoesNot) {
  char dest[8] = "old";
  CopyStr(dest, sizeof dest, "1234567");  // capacity - 1 characters fit
  EXPECT_STREQ(dest, "1234567");

  testing::internal::CaptureStdout();
  // Eight characters need nine bytes with the terminator. The refusal is printed and not thrown.
  CopyStr(dest, sizeof dest, "12345678");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CopyStr: Source string 12345678 is too big - max size 8\n");
  EXPECT_STREQ(dest, "1234567") << "a refused text leaves the old value";
}

struct CutCase {
  const char* name;
  std::string input;
  const char* stored;
};

class CopyStrCutTest : public testing::TestWithParam<CutCase> {};

TEST_P(CopyStrCutTest, KeepsPrintableAsciiBeforeTheFirstOtherByte) {
  char dest[32] = {};
  CopyStr(dest, sizeof dest, GetParam().input.c_str());
  EXPECT_STREQ(dest, GetParam().stored);
}

// The copy stops at tab, line feed and the non-ASCII 0xE9, while 0x7f is kept. The literals are
// split after the escape because c and d are hex digits and would be read as part of it.
INSTANTIATE_TEST_SUITE_P(Bytes, CopyStrCutTest,
                         testing::Values(CutCase{"LineFeed", "abc\ndef", "abc"},
                                         CutCase{"Latin1",
                                                 "ab\xE9"
                                                 "cd",
                                                 "ab"},
                                         CutCase{"Del",
                                                 "ab\x7f"
                                                 "cd",
                                                 "ab\x7f"
                                                 "cd"},
                                         CutCase{"Tab", "\tabc", ""},
                                         CutCase{"Plain", "PE013MG 4.2", "PE013MG 4.2"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(CopyStrTest, MissingArgumentsThrowTheirTexts) {
  char dest[4];
  try {
    CopyStr(dest, sizeof dest, nullptr);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "CopyStr: Error src is zero");
  }
  try {
    CopyStr(nullptr, 4, "a");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "CopyStr: Error dest is zero");
  }
}

TEST(FixedTextTest, CutsToCapacityAndAlwaysTerminates) {
  FixedText<4> text("abcdef");
  EXPECT_EQ(text.view(), "abc");
  text = "";
  EXPECT_TRUE(text.empty());
  // There is no terminator in the old content, so CopyCut must write its own: two characters and a
  // zero fill the three bytes.
  char raw[3] = {'x', 'y', 'z'};
  CopyCut(raw, sizeof raw, "hello");
  EXPECT_STREQ(raw, "he");
}

TEST(FormatTest, FormatsLongTexts) {
  const std::string long_text(5000, 'x');
  EXPECT_EQ(Format("%s-%d", long_text.c_str(), 7), long_text + "-7");
}

// Details of fixed size keep whole lines and say how many were left out; a text that fits stays as it is.
TEST(FitWholeLinesTest, KeepsWholeLinesAndCountsTheRest) {
  const std::string a(20, 'a'), b(20, 'b'), c(40, 'c');
  const std::string lines = a + "\n" + b + "\n" + c;  // 82 characters
  // The note with its line feed takes 21 characters. With limit 70, a and b need 41 + 21 = 62 and
  // fit; with 50 only a does, 20 + 21 = 41; with 30 there are 9 left for the cut first line. The
  // last case is a single line, cut without a note as no line is left out.
  const struct {
    std::string text;
    std::size_t limit;
    std::string fitted;
  } cases[] = {
      {lines, 82, lines},
      {lines, 70, a + "\n" + b + "\n(1 more x not shown)"},
      {lines, 50, a + "\n(2 more x not shown)"},
      {lines, 30, std::string(9, 'a') + "\n(2 more x not shown)"},  // not even one line: it is cut
      {std::string(50, 'a'), 40, std::string(40, 'a')},
  };
  for (const auto& [text, limit, fitted] : cases) {
    EXPECT_EQ(FitWholeLines(text, limit, "x"), fitted) << text;
    EXPECT_LE(FitWholeLines(text, limit, "x").size(), limit);
  }
}

}  // namespace
}  // namespace ostrel
