/*
 * Runs StringTokenizer over a table of texts and delimiters, one test run per row. Each run
 * compares the count, draws the pieces in order and then asks once more past the end. Delimiters
 * at the start, at the end or in a row yield no empty pieces.
 */
#include "util/string_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

struct TokenCase {
  const char* text;
  const char* delimiter;
  std::vector<std::string> tokens;
};

class StringTokenizerTest : public testing::TestWithParam<TokenCase> {};

TEST_P(StringTokenizerTest, CountsAndHandsOutThePieces) {
  StringTokenizer tokenizer(GetParam().text, GetParam().delimiter);
  // The count has to be taken before the loop, because CountTokens tells what is left: 3 for
  // "1.2.3" here, 0 once the pieces are drawn. ASSERT ends the run if it is wrong.
  ASSERT_EQ(tokenizer.CountTokens(), static_cast<int>(GetParam().tokens.size()));
  for (const std::string& expected : GetParam().tokens) {
    EXPECT_EQ(tokenizer.NextToken(), expected);
  }
  EXPECT_EQ(tokenizer.CountTokens(), 0);
  EXPECT_EQ(tokenizer.NextToken(), "") << "an exhausted tokenizer hands out the empty text";
}

INSTANTIATE_TEST_SUITE_P(Cases, StringTokenizerTest,
                         testing::Values(TokenCase{"1.2.3", ".", {"1", "2", "3"}},
                                         TokenCase{"1..2", ".", {"1", "2"}}, TokenCase{".5.", ".", {"5"}},
                                         TokenCase{"..5", ".", {"5"}}, TokenCase{"5...", ".", {"5"}},
                                         TokenCase{"7", ".", {"7"}}, TokenCase{"", ".", {}},
                                         TokenCase{"1.2", "", {}}, TokenCase{".", ".", {}},
                                         TokenCase{"a::::b", "::", {"a", "b"}},
                                         TokenCase{"a:::b", "::", {"a", ":b"}}));

}  // namespace
}  // namespace ostrel
