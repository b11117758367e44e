#pragma once

#include <string>

namespace ostrel {

// The leading decimal number of a text like atoi/atof read it: 0 when there is none.
long LeadingInteger(const std::string& text);
double LeadingDecimal(const std::string& text);
// A link width "4x": the text without its last character, read as a leading number; 0 when empty.
long LinkWidthNumber(const std::string& width);

}  // namespace ostrel
