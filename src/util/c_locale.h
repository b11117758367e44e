#pragma once

namespace ostrel {

// Numbers and times are written and read the same whatever the user's locale: "%f" keeps its decimal
// point and times their 24 hours, in the program and in the hardware-information library it loads.
// Call it after anything that sets the process's locale (the GUI library does, when it starts).
void UseCFormatsForNumbersAndTimes();

}  // namespace ostrel
