#pragma once

namespace ostrel {

// The program's version as the window title, the diagnostic report and the client name given to the update
// server show it.
inline constexpr const char* kProgramVersion = "V4.19.02.00";

}  // namespace ostrel
