// Where the program works and saves reports when no folder is given.
#include "app/working_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/program_folder.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The folder named in the user's settings comes first, then Documents, then the home folder, and a
// candidate must exist to be taken. The answer changes between calls, so it is worked out afresh
// each time.
TEST(WorkingFolderTest, ReportsGoToTheDocumentsFolderTheUserNamed) {
  testing_support::TempFolder home;
  const testing_support::ScopedEnv home_env("HOME", home.path().c_str());
  // Without this variable the settings are looked up in .config under HOME, here the temporary
  // folder.
  const testing_support::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(DocumentsFolder(), home.path()) << "no documents folder: the home folder";
  fs::create_directories(home / "Documents");
  EXPECT_EQ(DocumentsFolder(), home / "Documents");
  home.Write(".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(DocumentsFolder(), home / "Documents") << "a named folder that does not exist is not taken";
  fs::create_directories(home / "Dokumente");
  EXPECT_EQ(DocumentsFolder(), home / "Dokumente");
}

TEST(WorkingFolderTest, AFolderWithToolsStaysTheWorkingFolder) {
  testing_support::ProgramFolder program(false);
  const WorkingFolder chosen = ChooseWorkingFolder();
  EXPECT_FALSE(chosen.per_user);
  // A relative path, so the report lands in the working folder, which is the program's own folder
  // here.
  EXPECT_EQ(chosen.report_path, "ostrel_report.xml");
  EXPECT_EQ(chosen.path, program.path());
  EXPECT_EQ(testing_support::WorkingFolder(), program.path()) << "the process stays where it was";
}

}  // namespace
}  // namespace ostrel
