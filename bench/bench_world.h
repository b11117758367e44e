#pragma once

#include <filesystem>
#include <string>

namespace ostrel::bench {

// A working folder as Ostrel's: tools/ with our hardware-information library and the demo's firmware
// definitions, and temp/; made current while it lives.
class WorkFolder {
 public:
  explicit WorkFolder(const char* name);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// A figure of /proc/PROCESS/status in KB ("VmRSS", "VmHWM"); this process by default.
long StatusKb(const char* field, const std::string& process = "self");

// Before a peak is measured as the growth of VmHWM over VmRSS: the memory the allocator keeps from earlier
// runs goes back to the system (else a run reuses it unseen and its peak reads 0), and the high-water mark
// is reset to what is resident now.
void ResetPeakMemory();

// A scenario of `cameras` USB3 cameras, four per hub, hubs on xHCI controllers (each its own root hub) behind
// root ports, `per_root` cameras on each (at most 16), written to `folder`; returns the file. With `fx3`,
// each camera's controller is on the virtual USB3 bus, so its firmware versions and supply are read from
// there as a real camera's are.
std::string WriteCameraWorld(const std::string& folder, int cameras, bool fx3 = false, int per_root = 16);

// A handmade hardware report of about `nodes` nodes with `cameras` camera nodes spread through it.
std::string HardwareReport(int nodes, int cameras);

// The location path of camera `i` in both of the above.
std::string CameraLocation(int i, int per_root = 16);
std::string CameraSerial(int i);

}  // namespace ostrel::bench
