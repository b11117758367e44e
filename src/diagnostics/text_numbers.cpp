/*
 * Reads leading numbers with strtol and strtod: leading white space is skipped, and whatever
 * follows the number is ignored.
 */
#include "diagnostics/text_numbers.h"

#include <cstdlib>

namespace ostrel {

long LeadingInteger(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

double LeadingDecimal(const std::string& text) {
  return std::strtod(text.c_str(), nullptr);
}

long LinkWidthNumber(const std::string& width) {
  return width.empty() ? 0 : LeadingInteger(width.substr(0, width.size() - 1));
}

}  // namespace ostrel
