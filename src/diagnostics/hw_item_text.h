#pragma once

#include <string>
#include <vector>

#include "inventory/hw_item.h"

namespace ostrel {

// A chain item's line in the connection tree: the device, and for a PCI Express link a bracket with its
// version, width, speed and payload, each followed by what it could be where that differs.
std::string HwItemSummary(const HwItem& item);

// The facts of the item's link that are less than the camera needs, in this order: "version", "width",
// "speed".
std::vector<const char*> LowLinkFacts(const HwItem& item);

// The same facts in words, for a tooltip: the device, its PCI Express link (each fact with what it could
// be), and which of them is too low for the camera.
std::string ExplainHwItem(const HwItem& item);

}  // namespace ostrel
