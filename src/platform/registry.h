#pragma once

#include <map>
#include <optional>
#include <string>

namespace ostrel {

// Where the registry holds the Velmora Software Package's install folder.
inline constexpr const char* kPackageFolderKey = "Software\\Velmora\\DovUvorede\\Examples";
inline constexpr const char* kPackageFolderValue = "Path";

// Read-only registry values: a key path as the program asks for it ("Software\\Velmora\\...") and a value
// name.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual std::optional<std::string> ReadString(const std::string& key, const std::string& value_name) = 0;
};

// Values held in memory (the simulator fills them from its scenario).
class MemoryRegistry : public Registry {
 public:
  void Set(const std::string& key, const std::string& value_name, const std::string& text);
  std::optional<std::string> ReadString(const std::string& key, const std::string& value_name) override;

 private:
  std::map<std::pair<std::string, std::string>, std::string> values_;
};

// The Linux stand-in: an INI-style file, read on every call so that edits apply at once.
//   [Software\Velmora\API_SoftwarePackage]
//   Version=4.19.02
// Lines starting with '#' or ';' are comments; white space around names and values is ignored.
class FileRegistry : public Registry {
 public:
  explicit FileRegistry(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> ReadString(const std::string& key, const std::string& value_name) override;

  // The file named by the setting OSTREL_REGISTRY, else $HOME/.config/velmora/registry.ini.
  static std::string DefaultPath();

 private:
  std::string path_;
};

}  // namespace ostrel
