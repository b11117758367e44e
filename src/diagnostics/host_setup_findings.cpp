#include "diagnostics/host_setup_findings.h"

#include <cstdio>
#include <sstream>

namespace ostrel {

namespace {

const std::string kAutosuspend = "autosuspend is on (power/control is auto) for the camera ";
const std::string kHubs = " and the hubs above it: ";
const std::string kLpm = "U1/U2 link power management is enabled for the camera ";

}  // namespace

std::string PowerSavingFinding::Details() const {
  std::vector<std::string> parts;
  if (autosuspend) {
    std::string text = kAutosuspend + *autosuspend;
    for (std::size_t i = 0; i < suspending_hubs.size(); ++i) {
      text += (i == 0 ? kHubs : ", ") + suspending_hubs[i];
    }
    parts.push_back(text);
  }
  if (lpm) {
    parts.push_back(kLpm + *lpm);
  }
  std::string details;
  for (const std::string& part : parts) {
    details += (details.empty() ? "" : "; ") + part;
  }
  return details;
}

PowerSavingFinding PowerSavingFinding::FromDetails(const std::string& details) {
  PowerSavingFinding finding;
  std::istringstream parts(details);
  std::string part;
  while (std::getline(parts, part, ';')) {
    part.erase(0, part.find_first_not_of(' '));
    if (part.rfind(kAutosuspend, 0) == 0) {
      std::string rest = part.substr(kAutosuspend.size());
      const std::size_t hubs = rest.find(kHubs);
      if (hubs != std::string::npos) {
        std::istringstream names(rest.substr(hubs + kHubs.size()));
        std::string name;
        while (std::getline(names, name, ',')) {
          const std::size_t first = name.find_first_not_of(' ');
          finding.suspending_hubs.push_back(first == std::string::npos ? std::string() : name.substr(first));
        }
        rest.resize(hubs);
      }
      finding.autosuspend = rest;
    } else if (part.rfind(kLpm, 0) == 0) {
      finding.lpm = part.substr(kLpm.size());
    }
  }
  return finding;
}

std::string UsbfsMemoryDetails(const std::string& megabytes) {
  return "usbfs_memory_mb is " + megabytes + "; 1000 is needed";
}

std::optional<unsigned> UsbfsMemoryFromDetails(const std::string& details) {
  unsigned megabytes = 0;
  if (std::sscanf(details.c_str(), "usbfs_memory_mb is %u;", &megabytes) == 1 && megabytes < 1u << 20) {
    return megabytes;
  }
  return std::nullopt;
}

}  // namespace ostrel
