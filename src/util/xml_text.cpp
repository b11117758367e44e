#include "util/xml_text.h"

namespace ostrel {

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0: no overlong form, no UTF-16 surrogate, nothing
// above U+10FFFF (RFC 3629's table of well-formed byte sequences).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  const std::size_t length = byte >= 0xF0 && byte < 0xF5   ? 4
                             : byte >= 0xE0 && byte < 0xF0 ? 3
                             : byte >= 0xC2 && byte < 0xE0 ? 2
                                                           : 0;
  if (length == 0 || i + length > text.size()) {
    return 0;
  }
  // The second byte's range depends on the first.
  const auto second = static_cast<unsigned char>(text[i + 1]);
  const unsigned char low = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

// U+FFFE and U+FFFF are well-formed UTF-8 but no characters XML 1.0 allows.
bool IsXmlNonCharacter(std::string_view sequence) {
  return sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF";
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Writes `text` as XML 1.0 text, each character that is not a control byte or a non-UTF-8 byte going
// through `plain`.
template <typename Plain>
void AppendXmlText(std::string& out, std::string_view text, Plain plain) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20) {
      out += byte == '\t' || byte == '\n' || byte == '\r' ? static_cast<char>(byte) : '?';
    } else if (byte < 0x80) {
      plain(out, static_cast<char>(byte));
    } else if (const std::size_t length = Utf8Length(text, i); length > 0) {
      const std::string_view sequence = text.substr(i, length);
      out.append(IsXmlNonCharacter(sequence) ? kReplacement : sequence);
      i += length - 1;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
}

}  // namespace

std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendXmlText(out, text, [](std::string& to, char c) { to += c; });
  return out;
}

void AppendHtmlText(std::string& out, std::string_view text) {
  AppendXmlText(out, text, [](std::string& to, char c) {
    switch (c) {
      case '&':
        to += "&amp;";
        break;
      case '<':
        to += "&lt;";
        break;
      case '>':
        to += "&gt;";
        break;
      case '"':
        to += "&quot;";
        break;
      case '\'':
        to += "&#39;";
        break;
      default:
        to += c;
    }
  });
}

std::string HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendHtmlText(out, text);
  return out;
}

}  // namespace ostrel
