#pragma once

#include <string>

#include "util/private_files.h"

namespace ostrel {

// Where Ostrel works. Not installed (a build tree, an unpacked program folder), it works in the folder it was
// started in, with the tools/ there. Installed (its hardware-information library and firmware definitions
// lie beside its program as a package puts them), the folder it was started in decides nothing, since
// anyone may have put a tools/ there: it works in the folder OSTREL_WORKDIR names (the user's own, that no
// one else may change) or else in the user's own state folder ($XDG_STATE_HOME/ostrel, else
// ~/.local/state/ostrel); tools/ there links to the installed files, which are used only when root (or the
// user) owns them and no one else may change them, temp/ is its own, and a report saved without a path goes
// to the user's documents folder. That folder and every folder above it must be root's or the user's, and
// it is held open for the run: everything below it is reached through the open folder, so that no rename
// after the checks can put another folder in its place.
struct WorkingFolder {
  bool per_user = false;
  std::string report_path = "ostrel_report.xml";  // where a report goes when no path is given
  std::string start_folder;                       // where the program was started
  std::string path;  // the working folder, absolute: temp/ and tools/ lie in it (installed: through `held`)
  HeldFolder held;   // installed: the working folder, open for the whole run
  std::string shown_path;  // the working folder as its name reads, for the user and other programs
  std::string problem;     // why no working folder can be used: the program must not run
};

// Chooses the working folder. The process's current folder stays where it was: every file of the working
// folder is named from `path`.
WorkingFolder ChooseWorkingFolder();

// The user's documents folder as ~/.config/user-dirs.dirs names it (XDG_DOCUMENTS_DIR), else ~/Documents
// when it exists, else the home folder.
std::string DocumentsFolder();

}  // namespace ostrel
