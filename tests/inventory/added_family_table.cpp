// This program's family table: the families the program knows and one more, added as a new family is, by
// its profile record alone. It is linked in place of the program's own table.
#include <algorithm>
#include <array>
#include <iterator>

#include "inventory/camera_families.h"

namespace ostrel {

namespace {

constexpr auto kWithAddedFamily = [] {
  std::array<CameraFamily, std::size(kCameraFamilies) + 1> families{};
  std::copy(std::begin(kCameraFamilies), std::end(kCameraFamilies), families.begin());
  // A USB family with decimal controller versions, measured supply, defect columns and rows, whose
  // cameras the user disconnects after an update.
  families.back() = {.name = "PZ",
                     .programming_way = 1,
                     .usb = true,
                     .after_update = AfterUpdate::kReconnect,
                     .defect_columns_and_rows = true,
                     .supply_readings = true,
                     .decimal_versions = true};
  return families;
}();

}  // namespace

std::span<const CameraFamily> KnownCameraFamilies() {
  return kWithAddedFamily;
}

}  // namespace ostrel
