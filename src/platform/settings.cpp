#include "platform/settings.h"

#include <cstdlib>

namespace ostrel {
namespace {

bool ParseVendorId(const std::string& text, std::uint16_t* id) {
  if (text.empty() || text.size() > 4) {
    return false;
  }
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') {
    return false;
  }
  *id = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::string GetSetting(const Setting& setting) {
  const char* value = std::getenv(setting.name);
  if (value == nullptr || *value == '\0') {
    return setting.default_value;
  }
  return value;
}

std::uint16_t VendorIdSetting(const Setting& setting) {
  std::uint16_t id = 0;
  if (!ParseVendorId(GetSetting(setting), &id)) {
    ParseVendorId(setting.default_value, &id);
  }
  return id;
}

}  // namespace ostrel
