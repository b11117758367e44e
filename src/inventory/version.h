#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// Compares dotted version texts field by field as numbers: 1 when a is newer than b, -1 when older (and
// when an argument is missing), 0 when equal as far as compared. Mode 0 compares every common field,
// mode 1 only the first.
std::int32_t CompareVersionString(const char* a, const char* b, int mode);

// The version checks' rule: the current version is out of date against the offered one.
bool IsVersionOutdated(const char* current, const char* available);

// Whether the offered version is older than the installed one (both given): programming it rolls the
// component back, which is done only when asked for.
bool IsOfferedOlder(const std::string& installed, const std::string& offered);
// The line that says so: "The offered firmware FPGA 0.90 is older than the installed 01.16."
std::string OlderOfferLine(const std::string& component, const std::string& installed,
                           const std::string& offered);

}  // namespace ostrel
