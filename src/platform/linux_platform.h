#pragma once

#include <memory>

#include "platform/ports.h"

namespace ostrel {

// The real adapters of a Linux PC, configured by the settings.
class LinuxPlatform {
 public:
  // Without the camera library (the simulator brings its own), the library file is not loaded.
  explicit LinuxPlatform(bool load_camera_library = true);
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // Ports with every adapter this build has; `prompts` is the scripted one when OSTREL_PROMPTS is yes or
  // no, else left for the window to supply.
  Ports ports();

 private:
  struct Adapters;
  std::unique_ptr<Adapters> adapters_;
};

}  // namespace ostrel
