#pragma once

#include <string>

#include "sim/scenario.h"
#include "sim/world.h"

namespace ostrel::sim {

// What the program wrote into a simulated world's cameras, kept in a folder between two programs started
// on the same world (an update run and the check after it, a rollout run twice): per camera serial
// number, its library parameters (`SERIAL.params`) and its USB3 controller's flash (`SERIAL.flash`).
// The microcontroller's flash, flash file system files and a camera's time away are not kept.

// Takes what the folder keeps into the scenario's cameras before the world powers them up. Files of
// cameras the scenario lacks are left alone; a file that is not this user's, is not a plain file, is too
// large or is malformed is refused with an Error naming it. A missing folder keeps nothing yet.
void TakeSavedState(const std::string& folder, Scenario& scenario);

// Writes what the world's cameras hold now into the folder (made, private, when missing), each file
// replaced whole. Throws Error naming the folder or file when it cannot.
void SaveState(const std::string& folder, SimWorld& world);

}  // namespace ostrel::sim
