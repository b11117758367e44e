#pragma once

#include <optional>

#include "inventory/camera_family.h"

namespace ostrel {

// The speed a USB camera's link runs at, as the hardware report gives it.
enum class UsbLink { kUnknown, kUsb2, kUsb3 };

// The "interface" property's text for it: "USB 3.0", "USB 2.0", or "N/A" (the camera is not in the
// hardware report).
const char* UsbLinkText(UsbLink link);

// A PCI Express camera's link as the hardware report gives it; 0 where the report gives no number.
struct PcieLink {
  double speed_gts = 0;  // "Current Link Speed", in GT/s
  long width = 0;        // "Current Link Width", in lanes
  long max_width = 0;    // "Maximum Link Width", in lanes
};

// The PCI Express generation of a link speed in GT/s (1 for 2.5, ... 6 for 64); none for any other speed.
std::optional<int> PcieGeneration(double speed_gts);

// A camera's USB supply as measured through its second microcontroller: in standby and while it acquires.
struct SupplyReadings {
  float standby_voltage = 0;
  float standby_current = 0;
  float acquisition_voltage = 0;
  float acquisition_current = 0;
};

// What the scan cycle learnt of a camera, as values. The property table shows them as the texts the window
// and the report show, written where the value is set; the documents, the metrics and the checks read the
// values and never parse those texts back.
struct CameraFacts {
  const CameraFamily* family = nullptr;  // null: a family the program does not know
  UsbLink usb_link = UsbLink::kUnknown;  // a USB camera found in the hardware report
  std::optional<PcieLink> pcie_link;     // a PCI Express camera found in the hardware report
  std::optional<SupplyReadings> supply;  // a camera whose supply was measured
};

}  // namespace ostrel
