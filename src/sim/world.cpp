/*
 * Holds the simulated world's cameras in one list and changes it while the program runs. Cameras
 * from the scenario and cameras plugged in later both go through PowerUp, which gives each
 * configured FX3 its controller. The clock and the recording flag are kept beside the list, so
 * that a camera added later starts with the same settings as the others.
 */
#include "sim/world.h"

#include <algorithm>

#include "sim/virtual_fx3.h"

namespace ostrel::sim {

namespace {

// Starts the camera's FX3 controller when it has one; a camera plugged in again keeps its memories.
void PowerUp(SimCamera& camera, Clock* clock, bool record) {
  if (camera.fx3 && !camera.fx3_device) {
    camera.fx3_device = std::make_shared<VirtualFx3>(*camera.fx3);
    camera.fx3_device->Record(record);
  } else if (camera.fx3_device) {
    camera.fx3_device->Reconnect();
  }
  if (camera.fx3_device) {
    camera.fx3_device->SetClock(clock);
  }
}

}  // namespace

// No lock is needed, as no other thread can know the object yet. The null clock and false match
// the initial clock_ and record_traffic_.
SimWorld::SimWorld(Scenario scenario) : scenario_(std::move(scenario)) {
  for (SimCamera& camera : scenario_.cameras) {
    PowerUp(camera, nullptr, false);
  }
}

void SimWorld::RecordTraffic() {
  const MutexLock lock(mutex_);
  record_traffic_ = true;
  for (SimCamera& camera : scenario_.cameras) {
    if (camera.fx3_device) {
      camera.fx3_device->Record(true);
    }
  }
}

void SimWorld::SetClock(Clock* clock) {
  const MutexLock lock(mutex_);
  clock_ = clock;
  for (SimCamera& camera : scenario_.cameras) {
    if (camera.fx3_device) {
      camera.fx3_device->SetClock(clock);
    }
  }
}

std::shared_ptr<VirtualFx3> SimWorld::Fx3(const std::string& serial) {
  const MutexLock lock(mutex_);
  for (const SimCamera& camera : scenario_.cameras) {
    if (camera.Text("device_sn") == serial) {
      // The shared pointer keeps the controller alive for its holder even after Unplug removes the
      // camera from the list.
      return camera.fx3_device;
    }
  }
  return nullptr;
}

SimCamera* SimWorld::CameraByUid(std::uint32_t uid) {
  for (SimCamera& camera : scenario_.cameras) {
    if (camera.uid == uid) {
      // Points into the vector, so it holds only until Plug or Unplug changes the list; keep the
      // lock while using it.
      return &camera;
    }
  }
  return nullptr;
}

void SimWorld::Plug(SimCamera camera) {
  const MutexLock lock(mutex_);
  // A fresh uid replaces the caller's, so a camera plugged in again is not found under its old
  // one: the first gets 1000, the next 1001.
  camera.uid = next_uid_++;
  PowerUp(camera, clock_, record_traffic_);
  scenario_.cameras.push_back(std::move(camera));
}

void SimWorld::Unplug(const std::string& serial) {
  const MutexLock lock(mutex_);
  auto& cameras = scenario_.cameras;
  for (const SimCamera& camera : cameras) {
    if (camera.Text("device_sn") == serial && camera.fx3_device) {
      camera.fx3_device->Disconnect();  // open handles now find the device gone
    }
  }
  cameras.erase(std::remove_if(cameras.begin(), cameras.end(),
                               [&](const SimCamera& camera) { return camera.Text("device_sn") == serial; }),
                cameras.end());
}

void SimWorld::SetOpenStatus(const std::string& serial, int status) {
  const MutexLock lock(mutex_);
  for (SimCamera& camera : scenario_.cameras) {
    if (camera.Text("device_sn") == serial) {
      camera.open_status = status;
    }
  }
}

void SimWorld::MoveToPort(const std::string& serial, const std::string& location_path) {
  const MutexLock lock(mutex_);
  for (SimCamera& camera : scenario_.cameras) {
    if (camera.Text("device_sn") == serial) {
      for (SimParam& param : camera.params) {
        if (param.name == "device_loc_path") {
          param.text = location_path;
        }
      }
    }
  }
}

void SimWorld::InjectLibraryError(const std::string& call, int status) {
  const MutexLock lock(mutex_);
  // Zero removes the entry instead of storing it; erasing a name that was not set does nothing.
  if (status == 0) {
    scenario_.library_errors.erase(call);
  } else {
    scenario_.library_errors[call] = status;
  }
}

}  // namespace ostrel::sim
