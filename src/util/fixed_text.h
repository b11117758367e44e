#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// Copies src into dest of the given capacity in bytes: at most capacity - 1 characters, always terminated.
// Every fixed-capacity text field of the program is filled through this function or FixedText below.
void CopyCut(char* dest, std::size_t capacity, std::string_view src);

// Strict form used by the camera record: refuses a text that does not fit (prints the too-big line and
// leaves dest as it was), and keeps only the printable ASCII text before the first control or non-ASCII
// byte. Throws Error when src or dest is missing.
void CopyStr(char* dest, std::size_t capacity, const char* src);

// The lines of `text` that fit in `limit` characters, each whole: when some do not fit, the last line says
// how many `what` (say "places") were left out. Only a first line too long for any room is cut.
std::string FitWholeLines(std::string_view text, std::size_t limit, const char* what);

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, std::va_list args);

// A text field of fixed capacity N bytes (N - 1 characters and the terminator). Assignment cuts.
template <std::size_t N>
class FixedText {
 public:
  static constexpr std::size_t kCapacity = N;

  FixedText() = default;
  FixedText(std::string_view text) { Set(text); }  // NOLINT: texts convert implicitly

  void Set(std::string_view text) { CopyCut(data_, N, text); }
  FixedText& operator=(std::string_view text) {
    Set(text);
    return *this;
  }
  void Clear() { data_[0] = '\0'; }

  const char* c_str() const { return data_; }
  std::string_view view() const { return data_; }
  std::string str() const { return data_; }
  bool empty() const { return data_[0] == '\0'; }
  char* data() { return data_; }

  friend bool operator==(const FixedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const FixedText& a, const FixedText& b) { return a.view() == b.view(); }

 private:
  char data_[N] = {};
};

}  // namespace ostrel
