#pragma once

#include <string>

#include "sysfs_model.h"

namespace hwinfo {

// Writes the hardware report of the machine as XML: CPU, MOBO and MEMORY sections, and below a node
// titled "Bus" the devices nested as they are connected, each a SubNode whose first child is its title,
// with Property/Entry/Description children. False when the file cannot be written.
bool WriteReport(const Machine& machine, const std::string& path);

// "PCIROOT(0)#PCI(1400)" for 0000:00:14.0 below `parent`: the root bus's "PCIROOT(n)" for a device on the
// root complex (empty: the domain's number stands for the root bus).
std::string PciLocation(const std::string& parent, const std::string& address);

}  // namespace hwinfo
