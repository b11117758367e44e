#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "platform/settings.h"
#include "server/http_transfer.h"

namespace ostrel::testing_support {

// Settings a test gives. Each setting the table does not name has its documented default, whatever the
// process's environment holds, or (`over_environment`) what the environment gives it.
class TableSettings : public Settings {
 public:
  explicit TableSettings(bool over_environment = false) : over_environment_(over_environment) {}
  TableSettings& Set(const Setting& setting, std::string value) {
    values_[setting.name] = std::move(value);
    return *this;
  }

 protected:
  std::string Given(const char* name) const override {
    const auto value = values_.find(name);
    if (value != values_.end()) {
      return value->second;
    }
    const char* environment = over_environment_ ? std::getenv(name) : nullptr;
    return environment != nullptr ? environment : "";
  }

 private:
  bool over_environment_;
  std::map<std::string, std::string> values_;
};

// What the process's environment, as a test has set it, says of downloads.
inline DownloadSettings DownloadsFromEnvironment() {
  return DownloadSettings::Of(EnvironmentSettingsOfProcess());
}

}  // namespace ostrel::testing_support
