/*
 * Looks up text values by key and value name, either in a map or by scanning an INI-style file.
 * FileRegistry keeps only the path: each read opens the file afresh and stops at the first match.
 * A missing file, section or name comes back as no value.
 */
#include "platform/registry.h"

#include <cstdlib>
#include <fstream>

#include "platform/settings.h"

namespace ostrel {

namespace {

std::string Trim(const std::string& text) {
  // The carriage return is in the set so that files with Windows line ends read the same.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

void MemoryRegistry::Set(const std::string& key, const std::string& value_name, const std::string& text) {
  values_[{key, value_name}] = text;
}

std::optional<std::string> MemoryRegistry::ReadString(const std::string& key, const std::string& value_name) {
  const auto it = values_.find({key, value_name});
  if (it == values_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<std::string> FileRegistry::ReadString(const std::string& key, const std::string& value_name) {
  std::ifstream file(path_);
  std::string line;
  std::string section;
  while (std::getline(file, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') {
      continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      // A lone "[" fails the test above, so the line has at least two characters here and size() -
      // 2 cannot wrap.
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos || section != key) {
      continue;
    }
    // Only the first '=' splits the line, so a value may contain more of them: "Path=a=b" yields
    // "a=b".
    if (Trim(line.substr(0, equals)) == value_name) {
      return Trim(line.substr(equals + 1));
    }
  }
  return std::nullopt;
}

std::string FileRegistry::DefaultPath() {
  const std::string configured = GetSetting(settings::kRegistry);
  if (!configured.empty()) {
    return configured;
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/velmora/registry.ini";
}

}  // namespace ostrel
