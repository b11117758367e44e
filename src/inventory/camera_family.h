#pragma once

#include <string>

namespace ostrel {

// How a camera of a family comes back once its firmware is written.
enum class AfterUpdate {
  kNone,        // nothing: the progress window goes (a family the program does not know)
  kReset,       // the program resets it through its USB controller and reads it again
  kPowerCycle,  // the user cycles its power and restarts the PC (told in a box)
  kReconnect,   // the user disconnects it until it leaves the list
};

// What the program knows of a camera family, named by the first two letters of its model name. Every
// place that treats families differently asks this table; a new family is one row.
struct CameraFamily {
  const char* name;
  int programming_way;  // 1: USB3 cameras (direct requests or the camera library); 2: PCI Express
  bool usb;             // on USB (diagnosed by the USB rules), else on PCI Express
  AfterUpdate after_update;
  bool own_protocol;               // speaks the Velmora PA Protocol by its family alone
  bool defect_columns_and_rows;    // reports defect columns and rows beside pixels
  bool bandwidth_measured;         // its "available_bandwidth" is read
  bool supply_readings;            // its USB supply is measured through the second microcontroller
  bool usb3_camera_type_1;         // the direct USB3 updater drives it as camera type 1
  bool decimal_versions;           // its USB3 controller reports version words as decimal digits
  bool user_id_after_power_cycle;  // reports a new user id only after its next power cycle
};

// The family's row, or null for a family the program does not know.
const CameraFamily* FindCameraFamily(const std::string& name);

}  // namespace ostrel
