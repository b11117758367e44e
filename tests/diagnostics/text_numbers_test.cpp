#include "diagnostics/text_numbers.h"

#include <gtest/gtest.h>

#include "support/user_locale.h"

namespace ostrel {
namespace {

// The hardware report's numbers read the same whatever the user's locale: a German desktop writes 2,5 and
// would cut "2.5 GT/s" to 2 with the C library's own reading.
TEST(TextNumbersTest, ReportNumbersReadTheSameInEveryLocale) {
  const testing_support::UserLocale locale("de_DE.UTF-8");
  if (!locale.active()) {
    GTEST_SKIP() << "no German locale could be made here";
  }
  const struct {
    const char* text;
    double value;
  } cases[] = {{"2.5 GT/s", 2.5}, {" 16.0 GT/s", 16.0}, {"8", 8.0}, {"", 0.0}, {"x4", 0.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(LeadingDecimal(c.text), c.value) << c.text;
  }
}

}  // namespace
}  // namespace ostrel
