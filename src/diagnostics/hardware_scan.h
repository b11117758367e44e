#pragma once

#include <string>

namespace ostrel {

class HardwareInfoLoader;
class veCam_Controller;

// Runs the hardware-information library from tools/ of `work_folder`: ScanToXML writes the hardware report
// temp/hw_arch.xml there, InstallDriver only initialises the library and shuts it down (so that it installs
// its driver). Both return true or throw an Error text; neither changes the process's folder.
bool ScanToXML(HardwareInfoLoader& loader, const std::string& work_folder = ".");
bool InstallDriver(HardwareInfoLoader& loader, const std::string& work_folder = ".");

// The bus-scan step of the scan cycle: writes the report and opens it in the controller's hardware
// tree, under the hardware mutex. Failures raise internal issue 2050 (the scan) or 2051 (the report).
bool ScanBuses(veCam_Controller& controller);

}  // namespace ostrel
