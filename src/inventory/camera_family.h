#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

// How a camera of a family comes back once its firmware is written.
enum class AfterUpdate {
  kNone,        // nothing: the progress window goes (a family the program does not know)
  kReset,       // the program resets it through its USB controller and reads it again
  kPowerCycle,  // the user cycles its power and restarts the PC (told in a box)
  kReconnect,   // the user disconnects it until it leaves the list
};

// What the program knows of a camera family, named by the first two letters of its model name: a profile
// of named fields, each false or none unless the family's record says otherwise. Every place that treats
// families differently asks this profile; a new family is one record (and its test).
struct CameraFamily {
  const char* name = "";
  int programming_way = 0;  // 1: USB3 cameras (direct requests or the camera library); 2: PCI Express
  bool usb = false;         // on USB (diagnosed by the USB rules), else on PCI Express
  AfterUpdate after_update = AfterUpdate::kNone;
  bool own_protocol = false;               // speaks the Velmora PA Protocol by its family alone
  bool defect_columns_and_rows = false;    // reports defect columns and rows beside pixels
  bool bandwidth_measured = false;         // its "available_bandwidth" is read
  bool supply_readings = false;            // its USB supply is measured through the second microcontroller
  bool usb3_camera_type_1 = false;         // the direct USB3 updater drives it as camera type 1
  bool decimal_versions = false;           // its USB3 controller reports version words in decimal digits
  bool user_id_after_power_cycle = false;  // reports a new user id only after its next power cycle
};

// The profiles of the families the program knows (camera_families.h). It is the only thing defined in
// camera_family_table.cpp, so that a test program can link a table of its own in that file's place.
std::span<const CameraFamily> KnownCameraFamilies();

// The family's profile, or null for a family the program does not know.
const CameraFamily* FindCameraFamily(const std::string& name);

// How the two bytes of a 16-bit version word are written: "%02X.%02X" or "%02d.%02d".
enum class VersionDigits { kHexadecimal, kDecimal };

// The digits of the version words a camera's USB3 controller and microcontroller report (firmware kinds 1,
// 2 and 5), by its model name: decimal for a family with decimal versions, hexadecimal for any other (and
// for a model the program does not know). Every other version word is hexadecimal.
VersionDigits ControllerVersionDigits(std::string_view model);

// 0x020A as "02.0A" or "02.10".
std::string FormatVersionWord(std::uint16_t word, VersionDigits digits);

// The word a text of that form ("2.25", "02.25"; each byte at most 0xFF) stands for; none for any other
// text.
std::optional<std::uint16_t> ParseVersionWord(std::string_view text, VersionDigits digits);

}  // namespace ostrel
