#pragma once

#include <cstdlib>
#include <string>

namespace ostrel {

// The maker's software package in the server's software list: the release and the beta installer of this
// build's platform.
inline constexpr const char* kPackageReleaseItem = "velmora_linux_sp";
inline constexpr const char* kPackageBetaItem = "velmora_linux_sp_beta";

// The item whose version an installed package is compared with: the beta installer's when the number of
// the installed version's 4th and 5th characters is odd (a beta release), else the release installer's.
inline const char* PackageItemFor(const std::string& installed) {
  const long number = installed.size() > 3 ? std::strtol(installed.substr(3, 2).c_str(), nullptr, 10) : 0;
  return number % 2 != 0 ? kPackageBetaItem : kPackageReleaseItem;
}

}  // namespace ostrel
