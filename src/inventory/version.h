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

// A version written the way `like` writes its own: the digits of each part zero-padded to the width of the
// same part of `like`, and the parts `like` has beyond it as zeros ("1.18" beside "01.16" is "01.18", "1.4"
// beside "01.04.00" is "01.04.00", which the comparison of versions takes as equal). Anything but dotted
// numbers on both sides stays as it is. Every face that shows an offered version beside the installed one
// writes it so.
std::string InFormOf(const std::string& version, const std::string& like);
// "01.16 → 01.18": the installed version and the offered one in its form.
std::string InstalledToOffered(const std::string& installed, const std::string& offered);

}  // namespace ostrel
