#include "inventory/version.h"

#include <cstdlib>

#include "util/running_log.h"
#include "util/string_tokenizer.h"

namespace ostrel {

std::int32_t CompareVersionString(const char* a, const char* b, int mode) {
  if (a == nullptr || b == nullptr) {
    Log("veCam_Controller::CompareVersionString ERROR: Invalid parameter");
    return -1;
  }
  StringTokenizer left(a, ".");
  StringTokenizer right(b, ".");
  const int left_count = left.CountTokens();
  const int right_count = right.CountTokens();
  int n = left_count < right_count ? left_count : right_count;
  if (mode == 1 && n > 1) {
    n = 1;
  }
  for (int i = 0; i < n; ++i) {
    const long x = std::strtol(left.NextToken().c_str(), nullptr, 10);
    const long y = std::strtol(right.NextToken().c_str(), nullptr, 10);
    if (x > y) {
      return 1;
    }
    if (x < y) {
      return -1;
    }
  }
  return 0;
}

bool IsOfferedOlder(const std::string& installed, const std::string& offered) {
  return !installed.empty() && !offered.empty() &&
         CompareVersionString(offered.c_str(), installed.c_str(), 0) < 0;
}

std::string OlderOfferLine(const std::string& component, const std::string& installed,
                           const std::string& offered) {
  return "The offered " + component + " " + offered + " is older than the installed " + installed + ".";
}

bool IsVersionOutdated(const char* current, const char* available) {
  return CompareVersionString(current, available, 0) < 0 || CompareVersionString(current, available, 1) != 0;
}

}  // namespace ostrel
