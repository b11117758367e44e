/*
 * Keeps the table of known camera families and looks a row up by name, so that callers can take
 * family differences from data.
 */
#include "inventory/camera_family.h"

namespace ostrel {

namespace {

constexpr AfterUpdate kReset = AfterUpdate::kReset;

// name, way, usb, after update, own protocol, columns and rows, bandwidth, supply, type 1, decimal, user id
constexpr CameraFamily kFamilies[] = {
    {"PA", 1, true, kReset, true, false, true, false, false, false, false},
    {"PE", 1, true, kReset, false, true, true, true, false, true, false},
    {"PF", 1, true, kReset, false, true, true, false, true, false, false},
    {"PG", 1, true, kReset, false, true, false, false, false, false, false},
    {"PH", 1, true, kReset, false, false, true, false, false, false, false},
    {"RK", 2, false, AfterUpdate::kPowerCycle, false, true, true, false, false, false, true},
    {"RL", 2, false, AfterUpdate::kReconnect, false, true, true, false, false, false, true},
    {"RN", 2, false, AfterUpdate::kPowerCycle, false, true, true, false, false, false, true},
};

}  // namespace

// The match is exact and case-sensitive: "PE" finds its row, "pe" or a full model name gives null.
// Callers therefore cut the model name to two letters first. The row is static, so the pointer
// stays valid and is not freed.
const CameraFamily* FindCameraFamily(const std::string& name) {
  for (const CameraFamily& family : kFamilies) {
    if (name == family.name) {
      return &family;
    }
  }
  return nullptr;
}

}  // namespace ostrel
