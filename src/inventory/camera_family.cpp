/*
 * Looks up family profiles by exact name and converts 16-bit version words to and from text. The
 * family decides whether a controller's words are written in decimal or hexadecimal, and
 * formatting and parsing must be given the same choice to agree.
 */
#include "inventory/camera_family.h"

#include <charconv>

#include "util/fixed_text.h"

namespace ostrel {

const CameraFamily* FindCameraFamily(const std::string& name) {
  for (const CameraFamily& family : KnownCameraFamilies()) {
    if (name == family.name) {
      return &family;
    }
  }
  return nullptr;
}

VersionDigits ControllerVersionDigits(std::string_view model) {
  // A model shorter than two characters is looked up as it is, finds no family and gets
  // hexadecimal.
  const CameraFamily* family = FindCameraFamily(std::string(model.substr(0, 2)));
  return family != nullptr && family->decimal_versions ? VersionDigits::kDecimal
                                                       : VersionDigits::kHexadecimal;
}

std::string FormatVersionWord(std::uint16_t word, VersionDigits digits) {
  const unsigned major = word >> 8;
  const unsigned minor = word & 0xFFu;
  return digits == VersionDigits::kDecimal ? Format("%02u.%02u", major, minor)
                                           : Format("%02X.%02X", major, minor);
}

// Decimal "2.25" gives 2 << 8 | 25 = 0x0219. Three decimal digits are allowed because a byte can
// reach 255, while "2.300" fails the range check and "1.2.3" fails at its second dot.
std::optional<std::uint16_t> ParseVersionWord(std::string_view text, VersionDigits digits) {
  const int base = digits == VersionDigits::kDecimal ? 10 : 16;
  const std::size_t most = digits == VersionDigits::kDecimal ? 3 : 2;
  const auto byte = [base, most](std::string_view part) -> std::optional<unsigned> {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, base);
    if (part.empty() || part.size() > most || error != std::errc() || end != part.data() + part.size() ||
        value > 0xFF) {
      return std::nullopt;
    }
    return value;
  };
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<unsigned> major = byte(text.substr(0, dot));
  const std::optional<unsigned> minor = byte(text.substr(dot + 1));
  if (!major || !minor) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*major << 8 | *minor);
}

}  // namespace ostrel
