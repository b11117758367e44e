#pragma once

#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::testing_support {

// A fresh folder for one test, removed with its content.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file below the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text an action throws as an Error, or "(nothing thrown)".
template <typename Action>
std::string ThrownText(Action action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

// The folder of the checked-in test fixtures.
inline std::string FixturePath(const std::string& name) {
  const char* root = std::getenv("OSTREL_TEST_FIXTURES");
  return std::string(root != nullptr ? root : "tests/fixtures") + "/" + name;
}

}  // namespace ostrel::testing_support
