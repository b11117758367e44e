#pragma once

#include <string>

#include "util/unique_fd.h"

namespace ostrel::sim {

// The folders a simulated run makes in the temporary folder are named with this prefix and the run's
// process id.
inline constexpr const char* kRunFolderPrefix = "ostrel-sim-";

// Holds a run folder for as long as its run goes on: a lock on the folder itself, which every other run
// sees, whatever process namespace it runs in (where the process id in the name means nothing).
class RunFolderHold {
 public:
  explicit RunFolderHold(const std::string& folder);

 private:
  UniqueFd fd_;
};

// Removes this user's run folders that no run holds any more (their runs were killed). A folder younger than
// a minute stays: its run may not have taken hold of it yet.
void RemoveAbandonedRunFolders();

}  // namespace ostrel::sim
