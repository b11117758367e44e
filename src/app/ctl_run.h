#pragma once

#include <cstdio>

#include "app/ctl_options.h"

namespace ostrel {

// Runs one ostrelctl command on the same world, working folder, settings and libraries as the window:
// one scan cycle (the cameras, the bus scan, the server's data, the diagnosis), then the command's own work.
// What it prints goes to `out`; the flow's questions, progress and the reasons of failures go to `err`.
// The exit code.
int RunCtl(const CtlOptions& options, std::FILE* out, std::FILE* err);

}  // namespace ostrel
