/*
 * Cleans the text once in the constructor, then hands out tokens by cutting them off the front of
 * rest_. CountTokens therefore counts only the tokens not yet taken.
 */
#include "util/string_tokenizer.h"

namespace ostrel {

StringTokenizer::StringTokenizer(const std::string& text, const std::string& delimiter) {
  if (text.empty() || delimiter.empty()) {
    return;
  }
  source_ = text;
  rest_ = text;
  delimiter_ = delimiter;

  const std::size_t len = delimiter_.size();
  // Runs shrink before the ends are trimmed, because each trim removes just one delimiter: with
  // ".", "..a" becomes ".a" and then "a".
  for (std::size_t p = rest_.find(delimiter_); p != std::string::npos; p = rest_.find(delimiter_, p + len)) {
    while (rest_.compare(p + len, len, delimiter_) == 0) {
      rest_.erase(p + len, len);
    }
  }
  if (rest_.compare(0, len, delimiter_) == 0) {
    rest_.erase(0, len);
  }
  const std::size_t last = rest_.rfind(delimiter_);
  if (last != std::string::npos && last + len == rest_.size()) {
    rest_.erase(last);
  }
}

int StringTokenizer::CountTokens() const {
  if (rest_.empty()) {
    return 0;
  }
  int count = 1;
  for (std::size_t p = rest_.find(delimiter_); p != std::string::npos;
       p = rest_.find(delimiter_, p + delimiter_.size())) {
    ++count;
  }
  return count;
}

// The last token empties rest_, and further calls return an empty string, so CountTokens tells
// when to stop.
std::string StringTokenizer::NextToken() {
  const std::size_t p = rest_.empty() ? std::string::npos : rest_.find(delimiter_);
  std::string token;
  if (p == std::string::npos) {
    token.swap(rest_);
    rest_.clear();
  } else {
    token = rest_.substr(0, p);
    rest_.erase(0, p + delimiter_.size());
  }
  return token;
}

}  // namespace ostrel
