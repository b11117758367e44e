#pragma once

namespace ostrel {

// Why the program has to end before its work is done. The controller and the flows below the app layer
// only say so; the program's entry points (the window program's and ostrelctl's) decide how to exit.
enum class ProgramEnd {
  kNone,
  kCameraHeld,      // another application holds a camera ("Camera already opened")
  kSiblingRunning,  // one of the maker's own programs runs and holds the cameras
  kStopped,         // the user or the system stopped the run (a signal)
};

}  // namespace ostrel
