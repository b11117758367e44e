/*
 * Looks up untranslated errno texts; 0 is excluded because glibc calls it "Success".
 */
#include "util/error.h"

#include <cstring>

namespace ostrel {

std::string SystemReason(int error_number) {
  const char* text = error_number != 0 ? strerrordesc_np(error_number) : nullptr;
  return text != nullptr ? text : "reason unknown";
}

}  // namespace ostrel
