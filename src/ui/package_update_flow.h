#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/prompts.h"
#include "platform/shell.h"
#include "server/software_items.h"
#include "ui/flow_thread.h"
#include "ui/small_dialogs.h"

namespace ostrel {

// "Update Software Package" on a thread of its own, as the firmware flows run: the server's list, the
// installer's download and its signature never hold the window, however slow the server. Its questions are
// asked on the window thread (the prompts do that), the progress window gets posted events and its Cancel
// stops the download.
class PackageUpdateFlow {
 public:
  // `close_window` and `done` run on the window thread: the first when the installer was started (the
  // program must close for it), the second with what the update did, in words for the status line.
  using CloseWindow = std::function<void(int result)>;
  using Done = std::function<void(const std::string& outcome)>;

  PackageUpdateFlow(Prompts& prompts, Shell& shell, SoftwareItemList& software);
  ~PackageUpdateFlow();
  PackageUpdateFlow(const PackageUpdateFlow&) = delete;
  PackageUpdateFlow& operator=(const PackageUpdateFlow&) = delete;

  // Starts the update with downloads in `temp_folder`; false while it runs.
  // `installed` and `offered`: the package versions the question names (either may be empty).
  bool Start(progBar& window, const std::string& temp_folder, const std::string& installed,
             const std::string& offered, CloseWindow close_window, Done done);
  bool Running() const { return thread_.Running(); }
  // Asks a running download to stop.
  void Cancel();
  // Runs the window's events until the update has ended (its questions need the window thread).
  void WaitUntilEnded();

 private:
  void Finished(const std::string& outcome);

  Prompts& prompts_;
  Shell& shell_;
  SoftwareItemList& software_;
  progBar* window_ = nullptr;
  std::unique_ptr<PostedProgBarView> progress_;
  Done done_;
  FlowThread thread_;  // last: gone first, after the run that uses the members above has ended
};

}  // namespace ostrel
