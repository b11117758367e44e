#pragma once

#include <functional>
#include <string>

#include "platform/prompts.h"
#include "platform/shell.h"
#include "server/software_items.h"
#include "util/fixed_text.h"
#include "util/progress_window.h"
#include "util/unique_fd.h"

namespace ostrel {

// The "Update Software Package" button: downloads the newest package installer of the server's software
// list into a private folder of its own in temp/, and, when the user agrees and the installer's signature
// proves its publisher, starts exactly the file that was checked and closes the window so that it can
// replace what the program holds open. Run as root, it refuses a temp/ (or working folder) that another user
// could change.
class PackageUpdate {
 public:
  PackageUpdate(Prompts& prompts, Shell& shell, ProgressWindow& progress, SoftwareItemList& software,
                std::function<void(int result)> close_window);

  // The folder downloads go into ("temp" of the working folder unless set).
  void SetTempFolder(const std::string& folder) { temp_folder_ = folder; }
  // The installed package's version and the one offered, named by the question when both are known.
  void SetVersions(const std::string& installed, const std::string& offered) {
    installed_ = installed;
    offered_ = offered;
  }
  // True when the installer was downloaded (whether or not it was started).
  bool UpdateSoftwarePackage();
  // What the last update did, in words for the window's status line.
  const std::string& outcome() const { return outcome_; }
  // Downloads the installer to the target; throws the text of the failure.
  void DownloadPackage(const std::string& target);
  // The download's progress: status line, bar, and the window's pending messages.
  void OnProgress(int percent);

 private:
  std::string temp_folder_ = "temp";
  // Opens the installer in its folder, fetches its detached signature there and verifies what the open file
  // holds with the publisher's key; the open, now executable, installer, or an invalid descriptor.
  UniqueFd OpenGenuineInstaller(int folder, const std::string& installer);
  // Run as root: the folders the installer passes through must be beyond other users' reach.
  bool FoldersAreSafe();

  Prompts& prompts_;
  Shell& shell_;
  ProgressWindow& progress_;
  SoftwareItemList& software_;
  std::string installed_;
  std::string offered_;
  std::function<void(int result)> close_window_;
  FixedText<200> item_name_;
  std::string outcome_;
};

}  // namespace ostrel
