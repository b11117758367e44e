#pragma once

#include <string>

namespace ostrel::bench {

// A scenario of `cameras` USB3 cameras, four per hub, hubs on xHCI controllers behind root ports, written
// to `folder`; returns the file.
std::string WriteCameraWorld(const std::string& folder, int cameras);

// A handmade hardware report of about `nodes` nodes with `cameras` camera nodes spread through it.
std::string HardwareReport(int nodes, int cameras);

// The location path of camera `i` in both of the above.
std::string CameraLocation(int i);
std::string CameraSerial(int i);

}  // namespace ostrel::bench
