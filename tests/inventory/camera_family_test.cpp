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

// A controller's version word is written in its family's digits, and read back from the same text; a text
// that is no such version (a byte above 0xFF, digits of the other base, no dot) stands for no word.
TEST(CameraFamilyTest, VersionWordsInTheDigitsOfTheFamily) {
  EXPECT_EQ(ControllerVersionDigits("PE013MG"), VersionDigits::kDecimal);
  EXPECT_EQ(ControllerVersionDigits("PA013"), VersionDigits::kHexadecimal);
  EXPECT_EQ(ControllerVersionDigits("def_model"), VersionDigits::kHexadecimal);
  EXPECT_EQ(FormatVersionWord(0x020A, VersionDigits::kDecimal), "02.10");
  EXPECT_EQ(FormatVersionWord(0x020A, VersionDigits::kHexadecimal), "02.0A");
  EXPECT_EQ(FormatVersionWord(0xFFFF, VersionDigits::kDecimal), "255.255");
  const struct {
    const char* text;
    VersionDigits digits;
    std::optional<std::uint16_t> word;
  } cases[] = {
      {"2.25", VersionDigits::kDecimal, 0x0219},         {"02.10", VersionDigits::kDecimal, 0x020A},
      {"255.255", VersionDigits::kDecimal, 0xFFFF},      {"256.0", VersionDigits::kDecimal, std::nullopt},
      {"2.0A", VersionDigits::kDecimal, std::nullopt},   {"02.0A", VersionDigits::kHexadecimal, 0x020A},
      {"1.4", VersionDigits::kHexadecimal, 0x0104},      {"1.100", VersionDigits::kHexadecimal, std::nullopt},
      {"2", VersionDigits::kDecimal, std::nullopt},      {".2", VersionDigits::kHexadecimal, std::nullopt},
      {"2.", VersionDigits::kHexadecimal, std::nullopt}, {"-1.2", VersionDigits::kDecimal, std::nullopt},
      {"1.2.3", VersionDigits::kDecimal, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseVersionWord(c.text, c.digits), c.word) << c.text;
  }
}

}  // namespace
}  // namespace ostrel
