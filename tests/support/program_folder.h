#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/hardware_info.h"
#include "support/temp_folder.h"

namespace ostrel::testing_support {

namespace fs = std::filesystem;

inline std::string WorkingFolder() {
  char* path = getcwd(nullptr, 0);
  const std::string text = path;
  free(path);
  return text;
}

// Lays out a program folder: temp/ and tools/, with our hardware-information library and the demo's firmware
// definitions when asked.
inline void LayOutProgramFolder(const fs::path& root, bool with_library) {
  fs::create_directories(root / "tools");
  fs::create_directories(root / "temp");
  if (with_library) {
    fs::create_symlink(OSTREL_HWINFO_LIBRARY, root / "tools" / DlHardwareInfoLoader::kLibraryFile);
    fs::copy_file(OSTREL_DEMO_DIR "/tools/fw_update_tools_map.xml",
                  root / "tools" / "fw_update_tools_map.xml");
  }
}

// The program's working folder, made current for the test: temp/ and tools/ (with our hardware-information
// library and the demo's firmware definitions when asked). Tests that use it define OSTREL_HWINFO_LIBRARY
// and OSTREL_DEMO_DIR.
class ProgramFolder {
 public:
  explicit ProgramFolder(bool with_library) : previous_(WorkingFolder()) {
    LayOutProgramFolder(folder_.path(), with_library);
    EXPECT_EQ(chdir(folder_.path().c_str()), 0);
  }
  ~ProgramFolder() { EXPECT_EQ(chdir(previous_.c_str()), 0); }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::string& path() const { return folder_.path(); }

 private:
  std::string previous_;
  testing_support::TempFolder folder_;
};

}  // namespace ostrel::testing_support
