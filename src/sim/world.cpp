#include "sim/world.h"

#include <algorithm>

namespace ostrel::sim {

SimCamera* SimWorld::CameraByUid(std::uint32_t uid) {
  for (SimCamera& camera : scenario_.cameras) {
    if (camera.uid == uid) {
      return &camera;
    }
  }
  return nullptr;
}

void SimWorld::Plug(SimCamera camera) {
  const std::lock_guard<std::mutex> lock(mutex_);
  camera.uid = next_uid_++;
  scenario_.cameras.push_back(std::move(camera));
}

void SimWorld::Unplug(const std::string& serial) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto& cameras = scenario_.cameras;
  cameras.erase(std::remove_if(cameras.begin(), cameras.end(),
                               [&](const SimCamera& camera) { return camera.Text("device_sn") == serial; }),
                cameras.end());
}

void SimWorld::MoveToPort(const std::string& serial, const std::string& location_path) {
  const std::lock_guard<std::mutex> lock(mutex_);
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
  const std::lock_guard<std::mutex> lock(mutex_);
  if (status == 0) {
    scenario_.library_errors.erase(call);
  } else {
    scenario_.library_errors[call] = status;
  }
}

}  // namespace ostrel::sim
