#pragma once

namespace ostrel {

// The program's version as the window title, the diagnostic report and the client name given to the update
// server show it ("V4.19.02.00"); the number is the project's one version (the build defines it).
inline constexpr const char* kProgramVersion = "V" OSTREL_VERSION;
// The number alone, as --version prints it and the package carries it.
inline constexpr const char* kVersionNumber = OSTREL_VERSION;

}  // namespace ostrel
