#pragma once

#include <string>

namespace ostrel {

// The leading decimal number of a text like atoi/atof read it (after blanks; whatever the user's locale):
// 0 when there is none.
long LeadingInteger(const std::string& text);
double LeadingDecimal(const std::string& text);
// A link width "4x": the text without its last character, read as a leading number; 0 when empty.
long LinkWidthNumber(const std::string& width);
// Link facts compared by their numbers, so that 16 and 32 GT/s rank above 8 GT/s; a fact without a number
// (an empty text) sorts before every number, and two such facts as texts.
bool LinkFactSortsBefore(const std::string& a, const std::string& b);

}  // namespace ostrel
