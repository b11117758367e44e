#pragma once

#include <cstdio>

#include "app/ctl_options.h"
#include "app/stop_signals.h"

namespace ostrel {

// Runs one ostrelctl command on the same world, working folder, settings and libraries as the window:
// one scan cycle (the cameras, the bus scan, the server's data, the diagnosis), then the command's own work.
// What it prints goes to `out`; the flow's questions, progress and the reasons of failures go to `err`.
// A signal taken by `stops` ends the scan and the command as soon as they can end (an update runs to its
// end), and RunCtl returns kCtlStopped. The exit code.
int RunCtl(const CtlOptions& options, std::FILE* out, std::FILE* err, StopSignals* stops = nullptr);

}  // namespace ostrel
