#pragma once

#include <string>

namespace ostrel {

// Splits a text at a delimiter text. Runs of delimiters count as one, and one delimiter at the very
// start and at the very end is dropped: "1..2." gives "1" and "2".
class StringTokenizer {
 public:
  StringTokenizer(const std::string& text, const std::string& delimiter);

  int CountTokens() const;
  std::string NextToken();

 private:
  std::string source_;
  std::string rest_;
  std::string delimiter_;
};

}  // namespace ostrel
