/*
 * Orders dotted version texts by their numeric fields and words the outcome for display. One
 * comparison underlies both yes-or-no checks; it ignores leading zeros, so padding a text does not
 * change its order. InFormOf does that padding, rewriting the offered version in the installed
 * one's layout before it goes into a sentence or an arrow line.
 */
#include "inventory/version.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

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
  // Fields beyond the shorter text are never read, so "1.2" against "1.2.5" gives 0.
  int n = left_count < right_count ? left_count : right_count;
  if (mode == 1 && n > 1) {
    n = 1;
  }
  for (int i = 0; i < n; ++i) {
    // Read as decimal numbers, "01" equals "1" and "10" is above "9"; a field that starts with no
    // digits counts as 0.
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

// The offered version goes first, so -1 means it is older; the empty checks make an unknown
// version on either side answer false.
bool IsOfferedOlder(const std::string& installed, const std::string& offered) {
  return !installed.empty() && !offered.empty() &&
         CompareVersionString(offered.c_str(), installed.c_str(), 0) < 0;
}

std::string OlderOfferLine(const std::string& component, const std::string& installed,
                           const std::string& offered) {
  return "The offered " + component + " " + InFormOf(offered, installed) + " is older than the installed " +
         installed + ".";
}

bool IsVersionOutdated(const char* current, const char* available) {
  return CompareVersionString(current, available, 0) < 0 || CompareVersionString(current, available, 1) != 0;
}

// A version written the way `like` writes its own: the digits of each part zero-padded to the width of the
// same part of `like`, and the parts `like` has beyond it as zeros ("1.18" beside "01.16" is "01.18", "1.4"
// beside "01.04.00" is "01.04.00", which the comparison of versions takes as equal). Anything but dotted
// numbers on both sides stays as it is.
std::string InFormOf(const std::string& version, const std::string& like) {
  const auto parts = [](const std::string& text) {
    std::vector<std::string> out;
    // Running up to and including the size gives "1." an empty last part, which the numeric check
    // then refuses.
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t end = std::min(text.find('.', at), text.size());
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  const auto numeric = [](const std::vector<std::string>& list) {
    return std::all_of(list.begin(), list.end(), [](const std::string& part) {
      return !part.empty() && part.size() <= 8 &&
             std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
  };
  std::vector<std::string> mine = parts(version);
  const std::vector<std::string> theirs = parts(like);
  if (!numeric(mine) || !numeric(theirs)) {
    return version;
  }
  while (mine.size() < theirs.size()) {
    mine.push_back("0");
  }
  std::string out;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    // Parts beyond those of `like` get width 0 and stay unpadded: "1.2.3" beside "01.02" becomes
    // "01.02.3".
    const std::size_t width = i < theirs.size() ? theirs[i].size() : 0;
    out +=
        (i > 0 ? "." : "") + std::string(width > mine[i].size() ? width - mine[i].size() : 0, '0') + mine[i];
  }
  return out;
}

std::string InstalledToOffered(const std::string& installed, const std::string& offered) {
  return installed + " \u2192 " + InFormOf(offered, installed);
}

}  // namespace ostrel
