#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// Text as XML 1.0 allows it: control bytes (other than tab and line breaks) become '?', bytes that are not
// well-formed UTF-8 (overlong forms, UTF-16 surrogates and code points above U+10FFFF included) are read as
// Latin-1, the 8-bit text that debug lines and devices write, and U+FFFE and U+FFFF become U+FFFD.
std::string XmlText(std::string_view text);

// The same text for an HTML page, its markup characters written as entities: whatever a report holds
// (a planted tag, an attribute, a quote) is shown as text, in element content and in quoted attributes.
std::string HtmlText(std::string_view text);
// Appends HtmlText(text) to `out`, for pages written piece by piece.
void AppendHtmlText(std::string& out, std::string_view text);

}  // namespace ostrel
