// Version texts: the comparison and the tokenizer it stands on.
#include <string>

#include "fuzz_support.h"
#include "inventory/version.h"
#include "util/string_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // "1.2\n1.3" compares "1.2" with "1.3". Without a newline the first text is the whole input and
  // the second is empty.
  const std::size_t split = input.find('\n');
  const std::string a = input.substr(0, split);
  const std::string b = split == std::string::npos ? std::string() : input.substr(split + 1);
  const int newer = ostrel::CompareVersionString(a.c_str(), b.c_str(), 0);
  const int older = ostrel::CompareVersionString(b.c_str(), a.c_str(), 0);
  if (newer != -older) {
    __builtin_trap();  // the comparison must be antisymmetric
  }
  // The second text doubles as the delimiters, with "." standing in when it is empty.
  ostrel::StringTokenizer tokens(a, b.empty() ? "." : b);
  // The count is taken once, before any token is drawn, so the loop asks for exactly as many
  // tokens as were promised.
  for (int count = tokens.CountTokens(); count > 0; --count) {
    (void)tokens.NextToken();
  }
  return 0;
}
