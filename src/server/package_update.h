#pragma once

#include <functional>
#include <string>

#include "platform/prompts.h"
#include "platform/shell.h"
#include "server/software_items.h"
#include "util/fixed_text.h"
#include "util/progress_window.h"

namespace ostrel {

// The "Update Software Package" button: downloads the newest package installer of the server's software
// list into temp/, and, when the user agrees and the installer's signature proves its publisher, starts it
// and closes the window so that it can replace what the program holds open.
class PackageUpdate {
 public:
  PackageUpdate(Prompts& prompts, Shell& shell, ProgressWindow& progress, SoftwareItemList& software,
                std::function<void(int result)> close_window);

  // The folder downloads go into ("temp" of the working folder unless set).
  void SetTempFolder(const std::string& folder) { temp_folder_ = folder; }
  // True when the installer was downloaded (whether or not it was started).
  bool UpdateSoftwarePackage();
  // Downloads the installer to the target; throws the text of the failure.
  void DownloadPackage(const std::string& target);
  // The download's progress: status line, bar, and the window's pending messages.
  void OnProgress(int percent);

 private:
  std::string temp_folder_ = "temp";
  // Fetches the installer's detached signature and verifies it with the publisher's key.
  bool InstallerIsGenuine(const std::string& installer);

  Prompts& prompts_;
  Shell& shell_;
  ProgressWindow& progress_;
  SoftwareItemList& software_;
  std::function<void(int result)> close_window_;
  FixedText<200> item_name_;
};

}  // namespace ostrel
