#pragma once

namespace ostrel {

class veCam_Controller;

// The Linux host's setup for USB3 cameras, checked in every scan cycle after the connection diagnosis; each
// finding is raised as a public issue like the others. Facts are read under the sysfs root setting, so that
// generated trees stand for a real PC.
void DiagnoseHostSetup(veCam_Controller& controller);

}  // namespace ostrel
