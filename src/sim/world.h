#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/scenario.h"
#include "util/mutex.h"

namespace ostrel::sim {

// The simulated world: one object serves every port, so that what the camera library reports and what the
// USB3 bus and the hardware report show agree. Values the program writes stay for the rest of the run.
// Every port adapter takes the world's lock for each call.
class SimWorld {
 public:
  explicit SimWorld(Scenario scenario);
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  Mutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }
  const Scenario& scenario() const { return scenario_; }
  // Cameras in enumeration order; callers hold the lock.
  std::vector<SimCamera>& cameras() REQUIRES(mutex_) { return scenario_.cameras; }
  // The camera with this uid, or null once it is unplugged; callers hold the lock.
  SimCamera* CameraByUid(std::uint32_t uid) REQUIRES(mutex_);

  // Hot-plug, as a person at the PC does it; each takes the lock.
  void Plug(SimCamera camera);
  void Unplug(const std::string& serial);
  // Moves the camera to another port: its location path changes.
  void MoveToPort(const std::string& serial, const std::string& location_path);
  // The clock on which the virtual USB3 cameras take their time (coming back after a reset).
  void SetClock(Clock* clock);
  // Every FX3 controller of the world, and of cameras plugged in later, records its traffic (for tests).
  void RecordTraffic();
  // The FX3 controller of the camera with this serial number on the virtual USB3 bus, or null.
  std::shared_ptr<VirtualFx3> Fx3(const std::string& serial);
  // Another application takes (57) or frees (0) the camera: every open of it answers this status.
  void SetOpenStatus(const std::string& serial, int status);
  // Makes every call of that name fail with the status from now on; 0 lets it succeed again.
  void InjectLibraryError(const std::string& call, int status);

 private:
  Mutex mutex_;
  Scenario scenario_;
  std::uint32_t next_uid_ GUARDED_BY(mutex_) = 1000;
  Clock* clock_ GUARDED_BY(mutex_) = nullptr;
  bool record_traffic_ GUARDED_BY(mutex_) = false;
};

}  // namespace ostrel::sim
