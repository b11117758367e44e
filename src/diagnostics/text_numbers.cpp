#include "diagnostics/text_numbers.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace ostrel {

namespace {

// The leading number of a link fact ("16.0 GT/s", "3.0"), read without the locale; none for a text that
// starts with none.
std::optional<double> LeadingNumber(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop != text.data() ? std::optional<double>(value) : std::nullopt;
}

}  // namespace

long LeadingInteger(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

double LeadingDecimal(const std::string& text) {
  // A number of the hardware report ("8.0 GT/s") has its decimal point whatever the locale says.
  const std::size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? 0 : LeadingNumber(text.substr(first)).value_or(0);
}

long LinkWidthNumber(const std::string& width) {
  return width.empty() ? 0 : LeadingInteger(width.substr(0, width.size() - 1));
}

bool LinkFactSortsBefore(const std::string& a, const std::string& b) {
  const std::optional<double> x = LeadingNumber(a);
  const std::optional<double> y = LeadingNumber(b);
  if (x && y) {
    return *x < *y;
  }
  if (x || y) {
    return !x;
  }
  return a < b;
}

}  // namespace ostrel
