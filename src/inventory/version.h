#pragma once

#include <cstdint>

namespace ostrel {

// Compares dotted version texts field by field as numbers: 1 when a is newer than b, -1 when older (and
// when an argument is missing), 0 when equal as far as compared. Mode 0 compares every common field,
// mode 1 only the first.
std::int32_t CompareVersionString(const char* a, const char* b, int mode);

// The version checks' rule: the current version is out of date against the offered one.
bool IsVersionOutdated(const char* current, const char* available);

}  // namespace ostrel
