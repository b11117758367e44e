/*
 * Turns host-setup findings into sentences and parses such sentences back into their values.
 * Writer and reader share the phrases below, so both follow a change of wording, but details saved
 * with the earlier wording then no longer parse. Readers of access and memory details return
 * nothing for a text of another form, while the power-saving reader keeps whatever parts it
 * recognises.
 */
#include "diagnostics/host_setup_findings.h"

#include <cstdio>
#include <sstream>

namespace ostrel {

namespace {

const std::string kAutosuspend = "autosuspend is on (power/control is auto) for the camera ";
const std::string kHubs = " and the hubs above it: ";
const std::string kLpm = "U1/U2 link power management is enabled for the camera ";
const std::string kDeniedNode = "The camera's USB device node ";
const std::string kDenied = " cannot be opened by this user: permission denied";
const std::string kClaimedNode = "The camera's USB device ";
const std::string kClaimedBy = " is claimed by ";
const std::string kHiddenHolder = "another program (not one this user may see)";
const std::string kProcess = " (process ";

// "NODE (USB POSITION)" into its parts; false for text of another form.
bool ReadPlace(const std::string& text, UsbAccessFinding& finding) {
  // For "/dev/bus/usb/002/003 (USB 2-1)" the marker is found at 20 and the length is 30, so the
  // position is the 3 characters from 26, "2-1". The 7 taken off is the six-character marker plus
  // the closing bracket.
  const std::size_t open = text.find(" (USB ");
  if (open == std::string::npos || text.empty() || text.back() != ')') {
    return false;
  }
  finding.node = text.substr(0, open);
  finding.position = text.substr(open + 6, text.size() - open - 7);
  return !finding.node.empty() && !finding.position.empty();
}

}  // namespace

// Hubs are written only together with the camera's own autosuspend; without it, suspending_hubs is
// left out.
std::string PowerSavingFinding::Details() const {
  std::vector<std::string> parts;
  if (autosuspend) {
    std::string text = kAutosuspend + *autosuspend;
    for (std::size_t i = 0; i < suspending_hubs.size(); ++i) {
      // Hubs "usb1" and "2-1" give " and the hubs above it: usb1, 2-1".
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
    // Drops the space after the "; " separator. A part of spaces only is erased entirely and then
    // matches neither phrase.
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
        // Cuts the hub list off, once it has been copied out, so that "1-4 and the hubs above it:
        // usb1" leaves just "1-4" as the camera's position.
        rest.resize(hubs);
      }
      finding.autosuspend = rest;
    } else if (part.rfind(kLpm, 0) == 0) {
      finding.lpm = part.substr(kLpm.size());
    }
  }
  return finding;
}

std::string UsbAccessFinding::Details() const {
  const std::string place = node + " (USB " + position + ")";
  if (!claimed) {
    return kDeniedNode + place + kDenied;
  }
  const std::string who =
      holder.empty() ? kHiddenHolder : holder + kProcess + std::to_string(holder_pid) + ")";
  return kClaimedNode + place + kClaimedBy + who;
}

std::optional<UsbAccessFinding> UsbAccessFinding::FromDetails(const std::string& details) {
  UsbAccessFinding finding;
  // The denied form comes first because its opening phrase also begins with the claimed form's.
  // The length test guarantees at least one character between the two phrases, so the subtraction
  // below cannot wrap.
  if (details.rfind(kDeniedNode, 0) == 0 && details.size() > kDeniedNode.size() + kDenied.size() &&
      details.compare(details.size() - kDenied.size(), kDenied.size(), kDenied) == 0) {
    const std::string place =
        details.substr(kDeniedNode.size(), details.size() - kDeniedNode.size() - kDenied.size());
    return ReadPlace(place, finding) ? std::optional(finding) : std::nullopt;
  }
  const std::size_t by = details.find(kClaimedBy);
  if (details.rfind(kClaimedNode, 0) != 0 || by == std::string::npos ||
      !ReadPlace(details.substr(kClaimedNode.size(), by - kClaimedNode.size()), finding)) {
    return std::nullopt;
  }
  finding.claimed = true;
  const std::string who = details.substr(by + kClaimedBy.size());
  if (who == kHiddenHolder) {
    // The holder stays empty and its process id 0, from which Details writes the same sentence
    // again.
    return finding;
  }
  // Searching from the end keeps a program name whole even if it contains " (process " itself.
  const std::size_t process = who.rfind(kProcess);
  long pid = 0;
  char end = 0;
  // "cheese (process 4711)" splits at 6 and scans as 4711 and ')', two fields. Without the closing
  // bracket only one field is read and the text is refused, as are an empty name and a process id
  // of 0 or less.
  if (process == std::string::npos || process == 0 ||
      std::sscanf(who.c_str() + process + kProcess.size(), "%ld%c", &pid, &end) != 2 || end != ')' ||
      pid <= 0 || who.back() != ')') {
    return std::nullopt;
  }
  finding.holder = who.substr(0, process);
  finding.holder_pid = pid;
  return finding;
}

// The 1000 in this sentence repeats kUsbfsMemoryMb, the limit the check in host_setup.cpp applies;
// the two must be changed together.
std::string UsbfsMemoryDetails(const std::string& megabytes) {
  return "usbfs_memory_mb is " + megabytes + "; 1000 is needed";
}

std::optional<unsigned> UsbfsMemoryFromDetails(const std::string& details) {
  unsigned megabytes = 0;
  // "usbfs_memory_mb is 16; 1000 is needed" gives 16. Values from 1048576 up are refused.
  if (std::sscanf(details.c_str(), "usbfs_memory_mb is %u;", &megabytes) == 1 && megabytes < 1u << 20) {
    return megabytes;
  }
  return std::nullopt;
}

}  // namespace ostrel
