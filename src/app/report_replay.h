#pragma once

#include <string>

#include "diagnostics/saved_report.h"

namespace ostrel {

// A customer's saved report turned back into a simulated world that support can open: the cameras with
// what the camera library and their USB3 controller answered, the hardware report as it was copied, the
// registry's package version and an update-server folder that offers what the report shows as available.
// The world's files have fixed names inside the folder and name nothing outside it.

// What a replayed world cannot show, as DIR/README.txt and the README list it.
extern const char* const kReplayNotCarried;

// Writes the world of `report` (read from `report_path`) into `folder`, made when missing; empty when it
// was written, else why not, for the user. A report that cannot make a world (no camera, values no camera
// library could hold, more cameras than any PC has) is refused with the reason.
std::string WriteReplayWorld(const SavedReport& report, const std::string& report_path,
                             const std::string& folder);

}  // namespace ostrel
