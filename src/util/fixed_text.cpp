#include "util/fixed_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

void CopyCut(char* dest, std::size_t capacity, std::string_view src) {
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

}  // namespace ostrel
