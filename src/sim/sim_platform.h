#pragma once

#include <memory>
#include <string>

#include "platform/ports.h"
#include "sim/world.h"

namespace ostrel::sim {

// The simulated PC: loads a scenario and serves the ports from its world. The hardware is handed to the
// hardware-information library through the settings it reads: a generated sysfs tree in a private
// temporary folder (OSTREL_SYSFS_ROOT), or the replayed report file (OSTREL_HW_REPORT).
class SimPlatform {
 public:
  // Throws Error with one clear message when the scenario cannot be used.
  explicit SimPlatform(const std::string& scenario_file);
  ~SimPlatform();
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // The simulated ports; the ports the world does not stand for are the Linux ones.
  Ports ports();
  SimWorld& world();
  // The generated sysfs tree, empty when the hardware is replayed or not given.
  const std::string& sysfs_root() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace ostrel::sim
