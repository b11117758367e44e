#include "util/xml_text.h"

namespace ostrel {

namespace {

// What the bytes at `i` hold: a well-formed UTF-8 sequence (RFC 3629's table: no overlong form, no UTF-16
// surrogate, nothing above U+10FFFF) of `length` bytes, or, when `valid` is false, the longest start of one
// (at least one byte), which stands for one U+FFFD as Unicode's "maximal subpart" practice has it.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};

Utf8Sequence ReadUtf8(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  const std::size_t length = byte >= 0xF0 && byte < 0xF5   ? 4
                             : byte >= 0xE0 && byte < 0xF0 ? 3
                             : byte >= 0xC2 && byte < 0xE0 ? 2
                                                           : 0;
  if (length == 0) {
    return {1, false};
  }
  // The second byte's range depends on the first; the others are continuation bytes.
  const unsigned char low = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) {
      return {k, false};
    }
    const auto next = static_cast<unsigned char>(text[i + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
      return {k, false};
    }
  }
  return {length, true};
}

// U+FFFE and U+FFFF are well-formed UTF-8 but no characters XML 1.0 allows.
bool IsXmlNonCharacter(std::string_view sequence) {
  return sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF";
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Writes `text` as XML 1.0 text, each ASCII character that is not a control byte going through `plain`.
template <typename Plain>
void AppendXmlText(std::string& out, std::string_view text, Plain plain) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20) {
      out += byte == '\t' || byte == '\n' || byte == '\r' ? static_cast<char>(byte) : '?';
      ++i;
    } else if (byte < 0x80) {
      plain(out, static_cast<char>(byte));
      ++i;
    } else {
      const Utf8Sequence sequence = ReadUtf8(text, i);
      const std::string_view bytes = text.substr(i, sequence.length);
      out.append(sequence.valid && !IsXmlNonCharacter(bytes) ? bytes : kReplacement);
      i += sequence.length;
    }
  }
}

}  // namespace

std::string Utf8Text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    const Utf8Sequence sequence = ReadUtf8(text, i);
    out.append(sequence.valid ? text.substr(i, sequence.length) : kReplacement);
    i += sequence.length;
  }
  return out;
}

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
