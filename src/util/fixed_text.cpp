/*
 * Fills fixed char buffers and builds strings from printf formats or from as many lines as a limit
 * allows. CopyCut shortens a text that is too long, while CopyStr leaves the buffer alone and
 * reports through Log, which itself formats with FormatV. No state is kept between calls.
 */
#include "util/fixed_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

void CopyCut(char* dest, std::size_t capacity, std::string_view src) {
  // Capacity 0 must leave here, because capacity - 1 below would wrap round. With capacity 4,
  // "abcdef" becomes "abc".
  if (dest == nullptr || capacity == 0) {
    return;
  }
  const std::size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
  std::memcpy(dest, src.data(), n);
  dest[n] = '\0';
}

void CopyStr(char* dest, std::size_t capacity, const char* src) {
  if (src == nullptr) {
    throw Error("CopyStr: Error src is zero");
  }
  if (dest == nullptr) {
    throw Error("CopyStr: Error dest is zero");
  }
  const std::size_t length = std::strlen(src);
  if (capacity == 0 || length > capacity - 1) {
    Log("CopyStr: Source string %s is too big - max size %d\n", src, static_cast<int>(capacity));
    return;
  }
  std::memcpy(dest, src, length + 1);
  for (char* p = dest; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte >= 0x80) {
      *p = '\0';
      break;
    }
  }
}

std::string FormatV(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  // Measuring uses up the copy, so args is still whole for the second pass. A formatting error
  // (negative) ends as an empty string, like an empty result.
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) {
    return {};
  }
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<std::size_t>(needed));
}

std::string Format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

std::string FitWholeLines(std::string_view text, std::size_t limit, const char* what) {
  if (text.size() <= limit) {
    return std::string(text);
  }
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const auto note = [&](std::size_t left_out) {
    return "\n(" + std::to_string(left_out) + " more " + what + " not shown)";
  };
  std::string kept;
  std::size_t count = 0;
  // The note is measured anew at each step, as its number may lose a digit. The last line is never
  // taken: with it the length is that of the whole text, already over the limit.
  for (; count < lines.size(); ++count) {
    const std::size_t length = kept.size() + (count > 0 ? 1 : 0) + lines[count].size();
    if (length + note(lines.size() - count - 1).size() > limit) {
      break;
    }
    kept += (count > 0 ? "\n" : "");
    kept += lines[count];
  }
  if (lines.size() == 1) {
    return std::string(text.substr(0, limit));
  }
  if (count == 0) {  // not even the first line: it is cut to the room the note leaves
    const std::string last = note(lines.size() - 1);
    // Three lines of ten characters, "places" and limit 30: the note takes 26, so 4 characters of
    // the first line stay.
    kept = std::string(lines[0].substr(0, limit > last.size() ? limit - last.size() : 0));
    count = 1;
  }
  // A limit shorter than the note cuts the note itself.
  return (kept + note(lines.size() - count)).substr(0, limit);
}

}  // namespace ostrel
