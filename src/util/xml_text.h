#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// Text as it comes in (a debug line, a device's or a file's text) made well-formed UTF-8: every sequence
// that is not (a stray or cut byte, an overlong form, a UTF-16 surrogate, a code point above U+10FFFF)
// becomes U+FFFD. Everything else, control bytes included, stays as it was.
std::string Utf8Text(std::string_view text);

// Text as XML 1.0 allows it: what Utf8Text makes of it, with control bytes (other than tab and line
// breaks) as '?' and the non-characters U+FFFE and U+FFFF as U+FFFD.
std::string XmlText(std::string_view text);

// The same text for an HTML page, its markup characters written as entities: whatever a report holds
// (a planted tag, an attribute, a quote) is shown as text, in element content and in quoted attributes.
std::string HtmlText(std::string_view text);
// Appends HtmlText(text) to `out`, for pages written piece by piece.
void AppendHtmlText(std::string& out, std::string_view text);

}  // namespace ostrel
