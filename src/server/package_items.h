#pragma once

namespace ostrel {

// The maker's software package in the server's software list: the release and the beta installer of this
// build's platform.
inline constexpr const char* kPackageReleaseItem = "velmora_linux_sp";
inline constexpr const char* kPackageBetaItem = "velmora_linux_sp_beta";

}  // namespace ostrel
