/*
 * Builds the error text once for both outputs; a null debug output leaves just the log line.
 */
#include "inventory/api_error_log.h"

#include "platform/debug_output.h"
#include "util/fixed_text.h"
#include "util/running_log.h"

namespace ostrel {

void LogApiError(DebugOutput* debug, const char* label, int status) {
  const std::string text = Format("Error after %s (%d)\n", label, status);
  Log("ERROR: %s", text.c_str());
  if (debug != nullptr) {
    debug->OutputDebugStringA(text.c_str());
  }
}

}  // namespace ostrel
