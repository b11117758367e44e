#pragma once

#include <string>

namespace ostrel {

// Where an installed Ostrel works. Started from a folder with tools/ (a build tree, an unpacked program
// folder), it works there as always. Otherwise, when it is installed (its hardware-information library and
// firmware definitions lie beside its program as a package puts them), it works in the user's own state
// folder ($XDG_STATE_HOME/ostrel, else ~/.local/state/ostrel): tools/ there links to the installed files,
// temp/ is its own, and a report saved without a path goes to the user's documents folder.
struct WorkingFolder {
  bool per_user = false;
  std::string report_path = "ostrel_report.xml";  // where a report goes when no path is given
  std::string problem;                            // why the state folder could not be used, when it could not
};

// Chooses the working folder and makes it current.
WorkingFolder ChooseWorkingFolder();

// The user's documents folder as ~/.config/user-dirs.dirs names it (XDG_DOCUMENTS_DIR), else ~/Documents
// when it exists, else the home folder.
std::string DocumentsFolder();

}  // namespace ostrel
