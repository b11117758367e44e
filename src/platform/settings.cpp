#include "platform/settings.h"

#include <cstdlib>

namespace ostrel {

std::string GetSetting(const Setting& setting) {
  const char* value = std::getenv(setting.name);
  if (value == nullptr || *value == '\0') {
    return setting.default_value;
  }
  return value;
}

}  // namespace ostrel
