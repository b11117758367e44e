#include "util/xml_text.h"

namespace ostrel {

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  const std::size_t length = byte >= 0xF0 && byte < 0xF5   ? 4
                             : byte >= 0xE0 && byte < 0xF0 ? 3
                             : byte >= 0xC2 && byte < 0xE0 ? 2
                                                           : 0;
  if (length == 0 || i + length > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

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
      out.append(text.substr(i, length));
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
