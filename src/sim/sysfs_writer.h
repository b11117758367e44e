#pragma once

#include <string>

#include "sim/scenario.h"

namespace ostrel::sim {

// Writes the simulated PC below `root` in the shape of Linux sysfs and /proc, so that the
// hardware-information library reads it through the same code that reads a real PC:
//   proc/cpuinfo, proc/meminfo, proc/sys/kernel/osrelease, sys/class/dmi/id/board_{name,vendor},
//   sys/devices/pci0000:00/... (PCI devices nested below their bridges, each with vendor, device, class,
//   config with its PCI Express capability, link speed and width files, a driver link), USB buses, hubs
//   and devices below their controller (busnum, devnum, devpath, speed, version, idVendor, idProduct,
//   product, manufacturer, serial, bDeviceClass, maxchild), the sys/bus/{pci,usb}/devices links, and
//   usr/share/misc/pci.ids naming the PCI devices. Throws Error when the tree cannot be written.
void WriteSysfsTree(const Scenario& scenario, const std::string& root);

}  // namespace ostrel::sim
