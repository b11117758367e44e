#include "platform/settings.h"

#include <cstdlib>

namespace ostrel {
namespace {

// Up to `digits` hexadecimal digits and nothing else.
bool ParseHex(const std::string& text, std::size_t digits, std::uint32_t* value) {
  // On failure *value stays untouched. Fewer digits pass: "4B4" gives 0x04B4.
  if (text.empty() || text.size() > digits ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  *value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

}  // namespace

std::string Settings::Get(const Setting& setting) const {
  std::string value = Given(setting.name);
  return value.empty() ? setting.default_value : value;
}

std::uint16_t Settings::Hex16(const Setting& setting) const {
  std::uint32_t id = 0;
  if (!ParseHex(Get(setting), 4, &id)) {
    ParseHex(setting.default_value, 4, &id);
  }
  return static_cast<std::uint16_t>(id);
}

std::uint32_t Settings::Hex32(const Setting& setting) const {
  std::uint32_t value = 0;
  if (!ParseHex(Get(setting), 8, &value)) {
    ParseHex(setting.default_value, 8, &value);
  }
  return value;
}

long Settings::Seconds(const Setting& setting) const {
  const auto parse = [](const std::string& text) {
    long value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9' || value > 86400) {
        return 0L;
      }
      value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 86400 ? value : 0L;
  };
  const long value = parse(Get(setting));
  return value != 0 ? value : parse(setting.default_value);
}

std::string EnvironmentSettings::Given(const char* name) const {
  const char* value = std::getenv(name);
  if ((value == nullptr || *value == '\0') && std::string(name) == settings::kStateFolder.name) {
    return DefaultStateFolder();
  }
  return value != nullptr ? value : "";
}

std::string EnvironmentSettings::DefaultStateFolder() {
  // A simulated world keeps its state where it says, and never touches the user's.
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  if (!variable(settings::kSim.name).empty()) {
    return variable(settings::kSimState.name);
  }
  return UserStateFolder();
}

std::string UserStateFolder() {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  // As the XDG base directories say: a relative XDG_STATE_HOME is ignored.
  if (const std::string state = variable("XDG_STATE_HOME"); state.rfind('/', 0) == 0) {
    return state + "/ostrel";
  }
  const std::string home = variable("HOME");
  return home.rfind('/', 0) == 0 ? home + "/.local/state/ostrel" : "";
}

const Settings& EnvironmentSettingsOfProcess() {
  static const EnvironmentSettings environment;
  return environment;
}

}  // namespace ostrel
