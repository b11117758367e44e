#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ostrel::testing_support {

// Switches the whole process to a user's locale (LC_ALL, as a desktop session sets it) for one scope.
// The locale is made with localedef into a folder of the build, whatever the machine has, shared by the
// test processes (made aside and renamed into place, so two at once do not clash) and found through
// LOCPATH: the C library remembers a name it once failed to find, so it must be there before the first
// look. Active() says whether the switch took.
class UserLocale {
 public:
  explicit UserLocale(const std::string& name) {
    if (name != "C") {
      Make(name);
    }
    active_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  }
  ~UserLocale() { std::setlocale(LC_ALL, "C"); }
  UserLocale(const UserLocale&) = delete;
  UserLocale& operator=(const UserLocale&) = delete;

  bool active() const { return active_; }

 private:
  static void Make(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(OSTREL_TEST_LOCALES_DIR);
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string base = name.substr(0, name.find('.'));  // de_DE.UTF-8 -> de_DE
    if (!fs::exists(folder / name)) {
      const fs::path aside = folder / (name + ".new." + std::to_string(::getpid()));
      const std::string command =
          "localedef -i " + base + " -f UTF-8 '" + aside.string() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0 || fs::exists(aside / "LC_CTYPE")) {
        fs::rename(aside, folder / name, error);
      }
      fs::remove_all(aside, error);
    }
    setenv("LOCPATH", folder.c_str(), 1);
  }

  bool active_ = false;
};

}  // namespace ostrel::testing_support
