#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sim/scenario.h"

namespace ostrel::sim {

// The simulated world: one object serves every port, so that what the camera library reports and what the
// USB3 bus and the hardware report show agree. Values the program writes stay for the rest of the run.
// Every port adapter takes the world's lock for each call.
class SimWorld {
 public:
  explicit SimWorld(Scenario scenario) : scenario_(std::move(scenario)) {}
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  std::mutex& mutex() { return mutex_; }
  const Scenario& scenario() const { return scenario_; }
  // Cameras in enumeration order; callers hold the lock.
  std::vector<SimCamera>& cameras() { return scenario_.cameras; }

 private:
  std::mutex mutex_;
  Scenario scenario_;
};

}  // namespace ostrel::sim
