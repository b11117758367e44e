#pragma once

#include "update/update_job.h"
#include "update/update_start.h"

namespace ostrel {

class AppSession;

// The firmware update of the camera `window` selects, as the window and ostrelctl both run it: the start's
// refusals and questions, the jobs (those queued, else the out-of-date components), the downloads and the
// programming, with the command line's files, offline mode and signature option and the session's proxy.
// Questions go to the session's prompts, progress to the window's. True only when every job succeeded;
// whatever escapes the flow ends it as failed.
bool RunFirmwareFlow(AppSession& session, CycleServices& services, UpdateWindow& window, JobList& jobs,
                     bool quiet);

}  // namespace ostrel
