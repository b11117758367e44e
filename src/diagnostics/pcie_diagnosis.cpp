// The host check and the checks of PCI Express cameras.

#include "Libs/XML/parse/browser/xml_browser.h"
#include "diagnostics/camera_node.h"
#include "diagnostics/diagnosis.h"
#include "diagnostics/text_numbers.h"
#include "inventory/issue_ids.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam.h"
#include "platform/ports.h"
#include "util/running_log.h"

namespace ostrel {

// Without a space, find returns npos and the whole text is kept; "5.0 GT/s" becomes "5.0".
std::string FirstWord(const std::string& text) {
  return text.substr(0, text.find(' '));
}

// Records the processor's vendor and model, then compares the measured bandwidth with the camera's
// minimum. The two parts are independent: a missing vendor does not stop the bandwidth check.
void CheckHost(const DiagnosisContext& context, veCam& camera) {
  XMLBrowser& tree = context.hardware_tree;
  IssueList& issues = context.issues;
  const std::string serial = camera.GetSerialNumber();
  tree.GoRoot();
  if (tree.FindNodeByName("CPU")) {
    // The vendor and brand are read at the cursor, so it moves down to the first SubNode if there
    // is one.
    const pugi::xml_node package = tree.cursor().child("SubNode");
    if (package) {
      tree.SetCursor(package);
    }
  }
  char vendor[200] = {};
  if (tree.GetProperty("CPU Vendor", "Property", vendor, sizeof vendor)) {
    if (std::string(vendor) == "GenuineIntel") {
      camera.SetParamValue(prop::kCpuVendor, "Is Intel");
      char brand[200] = {};
      if (tree.GetProperty("CPU Brand Name", "Property", brand, sizeof brand)) {
        camera.SetParamValue(prop::kHostCpuModel, brand);
        camera.SetParamVerified(prop::kHostCpuModel, true);
      }
    } else {
      camera.SetParamValue(prop::kCpuVendor, "Not Intel");
      issues.NewInternalIssue(issue_id::kCpuNotIntel, kIssueWarning, serial.c_str(), "", "");
    }
  }

  const unsigned long minimum =
      std::strtoul(camera.GetParam(prop::kMinBwLimit).substr(0, 99).c_str(), nullptr, 10);
  // Adds a margin of 10 percent and drops the fraction: a minimum of 1000 gives a limit of 1100.
  // The message below then divides by 8 in whole numbers and names 137 MByte/s.
  const auto limit = static_cast<std::uint32_t>(static_cast<float>(minimum) * 1.1f);
  const auto available = static_cast<std::uint32_t>(camera.available_bandwidth.load());
  // No measurement, or a minimum that is empty or not a number (strtoul gives 0), means no
  // verdict: neither verified nor an issue.
  if (available == 0 || limit == 0) {
    return;
  }
  // A bandwidth exactly at the limit is still reported.
  if (available > limit) {
    camera.SetParamVerified(prop::kBandwidth, true);
  } else {
    issues.NewPublicIssue(issue_id::kTransferSpeedLow, kIssueWarning, serial.c_str(), prop::kBandwidth,
                          Format("Minimum required is %d MByte/s", static_cast<int>(limit / 8)).c_str());
  }
}

// Checks the driver and throughput from the camera's parameters, then the camera's own link, then
// each bridge above it. The link readings are also stored on the camera, where EvaluateHwItem
// later uses them as the yardstick for the chain.
void diagnose_pcie_camera(const DiagnosisContext& context, veCam& camera) {
  XMLBrowser& tree = context.hardware_tree;
  IssueList& issues = context.issues;
  const std::string serial = camera.GetSerialNumber();
  Log("diagnose_pcie_camera started for sn:%s\n", serial.c_str());

  const std::string driver = camera.GetParam(prop::kDeviceDriver).substr(0, 99);
  if (IsVersionAtLeast(driver, "2.0.8")) {
    camera.SetParamVerified(prop::kDeviceDriver, true);
  } else {
    issues.NewPublicIssue(issue_id::kOldDriver, kIssueWarning, serial.c_str(), prop::kDeviceDriver,
                          driver.c_str());
  }

  const std::string throughput = camera.GetParam(prop::kLinkTroughput).substr(0, 99);
  const std::int32_t available = camera.available_bandwidth;
  // Compares only when both figures are known; equal figures raise nothing.
  if (!throughput.empty() && available > 0 && LeadingInteger(throughput) > available) {
    issues.NewPublicIssue(issue_id::kPcieThroughputTooLow, kIssueWarning, serial.c_str(), prop::kBandwidth,
                          "");
  }

  // The driver and throughput findings above stand even when the report has no node for the
  // camera; the link parameters then stay as they were.
  if (!FindCameraNode(tree, camera)) {
    return;
  }
  // Reads at the tree's current cursor, so the same lambda gives the camera's values here and a
  // bridge's values once the loop below has moved up.
  const auto property = [&](const char* name) { return tree.GetProperty(name).substr(0, 199); };
  const std::string name = property("Device Name");
  const std::string version = property("Version");
  const std::string max_width = property("Maximum Link Width");
  const std::string width = property("Current Link Width");
  const std::string max_speed = property("Maximum Link Speed");
  const std::string speed = property("Current Link Speed");
  camera.SetParamValue(prop::kPciBusGen, version);
  camera.SetParamValue(prop::kMaxPciLinkWidth, max_width);
  camera.SetParamValue(prop::kPciLinkWidth, width);
  camera.SetParamValue(prop::kMaxPciLinkSpeed, max_speed);
  camera.SetParamValue(prop::kPciLinkSpeed, speed);
  camera.SetParamValue(prop::kTlpSize, property("Maximum Payload Size"));
  camera.SetParamValue(prop::kTlpSizeMax, property("Maximum Payload Size Supported"));
  camera.SetPcieLink({.speed_gts = LeadingDecimal(speed),
                      .width = LinkWidthNumber(width),
                      .max_width = LinkWidthNumber(max_width)});

  // Kept for the loop below, where bridges are held against the camera's maximum and not against
  // their own.
  const long max_width_number = LinkWidthNumber(max_width);
  if (LinkWidthNumber(width) < max_width_number) {
    issues.NewPublicIssue(issue_id::kPcieLinkWidth, kIssueWarning, serial.c_str(), prop::kPciLinkWidth,
                          name.c_str());
  } else {
    // Provisional: a narrower bridge further up takes this mark back.
    camera.SetParamVerified(prop::kPciLinkWidth, true);
  }
  if (LinkFactSortsBefore(speed, max_speed)) {
    issues.NewPublicIssue(issue_id::kPcieLinkSpeed, kIssueWarning, serial.c_str(), prop::kPciLinkSpeed,
                          name.c_str());
  } else {
    camera.SetParamVerified(prop::kPciLinkSpeed, true);
  }
  // The payload sizes are marked without a comparison, as no check here sets one against the
  // other.
  camera.SetParamVerified(prop::kTlpSize, true);
  camera.SetParamVerified(prop::kTlpSizeMax, true);

  // Every successful step leaves the cursor on the next bridge up, and the loop ends when there is
  // none. Each bridge can raise its own issues, which carry its device name so that the slow place
  // can be found.
  while (tree.GoUpToDeviceClass("PCI-to-PCI Bridge")) {
    const std::string bridge = property("Device Name");
    // The yardstick is the version of the camera's node, read before the climb.
    if (LinkFactSortsBefore(property("Version"), version)) {
      camera.SetParamVerified(prop::kPciBusGen, false);
      issues.NewPublicIssue(issue_id::kPcieLinkVersion, kIssueWarning, serial.c_str(), prop::kPciBusGen,
                            bridge.c_str());
    }
    if (LinkWidthNumber(property("Current Link Width")) < max_width_number) {
      // With a camera maximum of 4, a camera link at 4 and a bridge at 2, the width was verified
      // above and is now unverified, with an issue naming the bridge.
      camera.SetParamVerified(prop::kPciLinkWidth, false);
      issues.NewPublicIssue(issue_id::kPcieLinkWidth, kIssueWarning, serial.c_str(), prop::kPciLinkWidth,
                            bridge.c_str());
    }
    if (LinkFactSortsBefore(property("Current Link Speed"), max_speed)) {
      camera.SetParamVerified(prop::kPciLinkSpeed, false);
      issues.NewPublicIssue(issue_id::kPcieLinkSpeed, kIssueWarning, serial.c_str(), prop::kPciLinkSpeed,
                            bridge.c_str());
    }
  }
}

}  // namespace ostrel
