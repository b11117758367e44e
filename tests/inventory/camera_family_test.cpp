#include "inventory/camera_family.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// The rows hold together: what makes a USB family (programmed by way 1, reset by the program after an
// update, the only ones whose supply is measured or whose controller takes a camera type) never lands on a
// PCI Express family, and every known family, and only those, is found by its exact two letters.
TEST(CameraFamilyTest, EveryFamilyIsOneConsistentRow) {
  const char* known[] = {"PA", "PE", "PF", "PG", "PH", "RK", "RL", "RN"};
  for (const char* name : known) {
    SCOPED_TRACE(name);
    const CameraFamily* family = FindCameraFamily(name);
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(std::string(family->name), name);
    EXPECT_EQ(family->usb, family->programming_way == 1);
    EXPECT_EQ(family->usb, family->after_update == AfterUpdate::kReset);
    EXPECT_EQ(family->usb, name[0] == 'P');
    EXPECT_FALSE(!family->usb && (family->supply_readings || family->usb3_camera_type_1 ||
                                  family->decimal_versions || family->own_protocol));
    EXPECT_EQ(family->user_id_after_power_cycle, !family->usb);
  }
  for (const char* unknown : {"pa", "", "PEX", "P", "RZ"}) {
    EXPECT_EQ(FindCameraFamily(unknown), nullptr) << unknown;
  }
}

}  // namespace
}  // namespace ostrel
