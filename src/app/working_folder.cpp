#include "app/working_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/hardware_info.h"
#include "platform/settings.h"
#include "util/private_files.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The installed files, relative to the folder of the installed program (/usr/bin).
constexpr const char* kInstalledLibraryFolder = "../" OSTREL_INSTALL_LIBDIR "/ostrel";
constexpr const char* kInstalledDataFolder = "../" OSTREL_INSTALL_DATADIR "/ostrel";
constexpr const char* kDefinitionsFile = "fw_update_tools_map.xml";

// An unset variable and an empty one look the same to the callers.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A link at `link` to `target`, made anew when it leads elsewhere; false when it cannot be.
bool LinkTo(const fs::path& link, const fs::path& target) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(link, error)) && fs::read_symlink(link, error) == target) {
    return true;
  }
  // Only the last call decides the result, since each one sets the error anew. A folder with
  // content at the link's place is not removed, so creating the link fails and false comes back.
  fs::remove(link, error);
  fs::create_symlink(target, link, error);
  return !error;
}

}  // namespace

std::string DocumentsFolder() {
  const std::string home = Environment("HOME");
  const std::string config =
      Environment("XDG_CONFIG_HOME").empty() ? home + "/.config" : Environment("XDG_CONFIG_HOME");
  std::ifstream dirs(config + "/user-dirs.dirs");
  std::string line;
  // At most 100 lines are read, so an oversized file cannot hold up the start.
  for (int lines = 0; lines < 100 && std::getline(dirs, line); ++lines) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    if (line.rfind(key, 0) == 0 && line.size() > key.size() && line.back() == '"') {
      // Takes the text between the quotes. For XDG_DOCUMENTS_DIR="$HOME/Docs" the line has 30
      // characters and the key 19, so 30 - 19 - 1 = 10 remain: $HOME/Docs. With HOME at /home/u
      // this becomes /home/u/Docs.
      std::string folder = line.substr(key.size(), line.size() - key.size() - 1);
      if (folder.rfind("$HOME", 0) == 0) {
        folder = home + folder.substr(5);
      }
      // A relative path or a folder that does not exist is passed over, and the search goes on to
      // later lines.
      if (!folder.empty() && folder[0] == '/' && fs::is_directory(folder)) {
        return folder;
      }
    }
  }
  return fs::is_directory(home + "/Documents") ? home + "/Documents" : home;
}

namespace {

// What earlier runs left in temp/ and no run needs any more: refused installers kept for inspection,
// downloads of runs that did not end, report pages.
void RemoveLeftovers(const std::string& folder) {
  for (const char* prefix : {"ostrel-package-", "ostrel-firmware-", "report-"}) {
    RemoveOldOwnFolders(folder + "/temp", prefix);
  }
}

WorkingFolder Choose() {
  WorkingFolder chosen;
  std::error_code error;
  chosen.start_folder = fs::current_path(error).string();
  chosen.path = chosen.start_folder.empty() ? "." : chosen.start_folder;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return chosen;
  }
  const fs::path library =
      (program.parent_path() / kInstalledLibraryFolder / DlHardwareInfoLoader::kLibraryFile)
          .lexically_normal();
  const fs::path definitions =
      (program.parent_path() / kInstalledDataFolder / kDefinitionsFile).lexically_normal();
  if (!fs::is_regular_file(library, error) || !fs::is_regular_file(definitions, error)) {
    return chosen;  // not installed: the folder it was started in, as always
  }
  for (const fs::path& installed : {library, definitions}) {
    if (const std::string problem = TrustedPathProblem(installed.string()); !problem.empty()) {
      chosen.problem = "The installed file " + installed.string() + " cannot be trusted: " + problem;
      return chosen;
    }
  }
  std::string folder = GetSetting(settings::kWorkFolder);
  if (!folder.empty()) {
    folder = fs::absolute(folder, error).lexically_normal().string();
    chosen.problem = OwnFolderProblem(folder);
  } else {
    folder = UserStateFolder();
    if (folder.empty()) {
      chosen.problem = "The working folder cannot be chosen: HOME is not set";
      return chosen;
    }
    fs::create_directories(fs::path(folder).parent_path(), error);
    chosen.problem = PrivateFolderProblem(folder);
  }
  // Every folder up to / must be root's or the user's, so that no one else can move it away; then the folder
  // is opened once and everything below it is reached through the open folder.
  if (chosen.problem.empty()) {
    chosen.problem = TrustedPathProblem(folder);
  }
  HeldFolder held;
  if (chosen.problem.empty()) {
    held = HeldFolder::Open(folder, &chosen.problem);
  }
  const std::string at = held.path();
  if (chosen.problem.empty()) {
    chosen.problem = PrivateFolderProblem(at + "/tools");
  }
  if (chosen.problem.empty()) {
    chosen.problem = PrivateFolderProblem(at + "/temp");
  }
  if (chosen.problem.empty() && (!LinkTo(at + "/tools/" + DlHardwareInfoLoader::kLibraryFile, library) ||
                                 !LinkTo(at + "/tools/" + kDefinitionsFile, definitions))) {
    chosen.problem = "the links in " + folder + "/tools cannot be made";
  }
  if (!chosen.problem.empty()) {
    chosen.problem = "The working folder " + folder + " cannot be used: " + chosen.problem;
    return chosen;
  }
  chosen.per_user = true;
  chosen.path = at;
  chosen.shown_path = folder;
  chosen.held = std::move(held);
  chosen.report_path = DocumentsFolder() + "/ostrel_report.xml";
  return chosen;
}

}  // namespace

WorkingFolder ChooseWorkingFolder() {
  WorkingFolder chosen = Choose();
  if (chosen.problem.empty()) {
    RemoveLeftovers(chosen.path);
  }
  return chosen;
}

}  // namespace ostrel
