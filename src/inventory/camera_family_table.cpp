/*
 * Supplies the built-in family table as a span, without copying.
 */
#include "inventory/camera_families.h"

namespace ostrel {

std::span<const CameraFamily> KnownCameraFamilies() {
  return kCameraFamilies;
}

}  // namespace ostrel
