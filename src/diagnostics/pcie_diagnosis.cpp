// The host check, the checks of PCI Express cameras and the link chain between a camera and the bus.
#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "Libs/XML/parse/browser/xml_browser.h"
#include "diagnostics/camera_node.h"
#include "diagnostics/diagnosis.h"
#include "diagnostics/hw_item_text.h"
#include "diagnostics/text_numbers.h"
#include "inventory/issue_ids.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam.h"
#include "platform/ports.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// The leading number of a link fact ("16.0 GT/s", "3.0"), read without the locale; none for a text that
// starts with none.
std::optional<double> LeadingNumber(const std::string& text) {
  // from_chars reads as far as the number goes, so "16.0 GT/s" gives 16. It skips no leading
  // blanks and accepts no plus sign; such a text, or a number out of range, counts as having none.
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop != text.data() ? std::optional<double>(value) : std::nullopt;
}

// Link facts compared by their numbers, so that 16 and 32 GT/s rank above 8 GT/s; a fact without a number
// (an empty text) sorts before every number, and two such facts as texts.
bool SortsBefore(const std::string& a, const std::string& b) {
  const std::optional<double> x = LeadingNumber(a);
  const std::optional<double> y = LeadingNumber(b);
  // Compared as texts, "16.0 GT/s" would come before "8.0 GT/s". Equal numbers give false, so a
  // link that runs at its maximum is not reported as slower.
  if (x && y) {
    return *x < *y;
  }
  if (x || y) {
    return !x;
  }
  return a < b;
}

}  // namespace

// "8.0 GT/s" gives "8.0". Without a space, find returns npos and the whole text is kept.
std::string FirstWord(const std::string& text) {
  return text.substr(0, text.find(' '));
}

void CheckHost(const DiagnosisContext& context, veCam& camera) {
  XMLBrowser& tree = context.hardware_tree;
  IssueList& issues = context.issues;
  const std::string serial = camera.GetSerialNumber();
  tree.GoRoot();
  if (tree.FindNodeByName("CPU")) {
    // The CPU's properties are read from its first SubNode where there is one; otherwise the
    // cursor stays on the CPU node itself.
    const pugi::xml_node package = tree.cursor().child("SubNode");
    if (package) {
      tree.SetCursor(package);
    }
  }
  char vendor[200] = {};
  // A report without a vendor leads to neither a property value nor an issue: an unknown CPU is
  // not reported as a foreign one.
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
  // The limit is the camera's minimum plus a tenth, cut to a whole number: a minimum of 1600 gives
  // 1760, which the issue below shows divided by 8, as 220 MByte/s. An empty or unreadable minimum
  // becomes 0.
  const auto limit = static_cast<std::uint32_t>(static_cast<float>(minimum) * 1.1f);
  const auto available = static_cast<std::uint32_t>(camera.available_bandwidth.load());
  // Zero on either side means there is nothing to compare, so the bandwidth gets no verdict.
  if (available == 0 || limit == 0) {
    return;
  }
  // Just reaching the limit is not enough: with a limit of 1760, 1760 raises the issue and 1761
  // passes.
  if (available > limit) {
    camera.SetParamVerified(prop::kBandwidth, true);
  } else {
    issues.NewPublicIssue(issue_id::kTransferSpeedLow, kIssueWarning, serial.c_str(), prop::kBandwidth,
                          Format("Minimum required is %d MByte/s", static_cast<int>(limit / 8)).c_str());
  }
}

// Checks the driver and the throughput first, as they need no hardware tree. Then the camera's own
// link facts are stored as properties and judged against the link's maximum, and finally the
// bridges above it are judged against the camera. The stored properties are also the input of
// EvaluateHwItem and BuildLinkChain, which therefore have to run later.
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
  // Both values must be known before they are compared; equal values raise nothing.
  if (!throughput.empty() && available > 0 && LeadingInteger(throughput) > available) {
    issues.NewPublicIssue(issue_id::kPcieThroughputTooLow, kIssueWarning, serial.c_str(), prop::kBandwidth,
                          "");
  }

  // Without the camera's node the link properties keep their earlier values, while the driver and
  // throughput results above stand.
  if (!FindCameraNode(tree, camera)) {
    return;
  }
  // Reads at the tree's cursor, so the same call gives the camera's facts here and a bridge's
  // facts in the loop below. The camera's values are copied into locals before the cursor moves
  // up.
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

  // This maximum is also the measure for every bridge further up, since the narrowest link on the
  // way limits the camera.
  const long max_width_number = LinkWidthNumber(max_width);
  if (LinkWidthNumber(width) < max_width_number) {
    issues.NewPublicIssue(issue_id::kPcieLinkWidth, kIssueWarning, serial.c_str(), prop::kPciLinkWidth,
                          name.c_str());
  } else {
    camera.SetParamVerified(prop::kPciLinkWidth, true);
  }
  if (SortsBefore(speed, max_speed)) {
    issues.NewPublicIssue(issue_id::kPcieLinkSpeed, kIssueWarning, serial.c_str(), prop::kPciLinkSpeed,
                          name.c_str());
  } else {
    camera.SetParamVerified(prop::kPciLinkSpeed, true);
  }
  camera.SetParamVerified(prop::kTlpSize, true);
  camera.SetParamVerified(prop::kTlpSizeMax, true);

  // Each step up can take back a verdict given above: a camera running at its full x4 behind an x2
  // bridge loses the verified mark for its width. The issue carries the bridge's name, and each
  // bridge that falls short raises its own. Speed is held against the camera's maximum, but
  // version against the camera's own version.
  while (tree.GoUpToDeviceClass("PCI-to-PCI Bridge")) {
    const std::string bridge = property("Device Name");
    if (SortsBefore(property("Version"), version)) {
      camera.SetParamVerified(prop::kPciBusGen, false);
      issues.NewPublicIssue(issue_id::kPcieLinkVersion, kIssueWarning, serial.c_str(), prop::kPciBusGen,
                            bridge.c_str());
    }
    if (LinkWidthNumber(property("Current Link Width")) < max_width_number) {
      camera.SetParamVerified(prop::kPciLinkWidth, false);
      issues.NewPublicIssue(issue_id::kPcieLinkWidth, kIssueWarning, serial.c_str(), prop::kPciLinkWidth,
                            bridge.c_str());
    }
    if (SortsBefore(property("Current Link Speed"), max_speed)) {
      camera.SetParamVerified(prop::kPciLinkSpeed, false);
      issues.NewPublicIssue(issue_id::kPcieLinkSpeed, kIssueWarning, serial.c_str(), prop::kPciLinkSpeed,
                            bridge.c_str());
    }
  }
}

void EvaluateHwItem(const veCam& camera, HwItem& item) {
  const std::string max_width = camera.GetParam(prop::kMaxPciLinkWidth).substr(0, 259);
  const std::string max_speed = camera.GetParam(prop::kMaxPciLinkSpeed).substr(0, 259);
  const std::string bus_gen = camera.GetParam(prop::kPciBusGen).substr(0, 259);
  item.low_width = !item.width.empty() && !max_width.empty() &&
                   LinkWidthNumber(item.width.str()) < LeadingInteger(max_width);
  item.low_speed = SortsBefore(item.speed.str(), max_speed);
  item.low_version = SortsBefore(item.version.str(), bus_gen);
  item.summary = HwItemSummary(item);
}

void BuildLinkChain(const DiagnosisContext& context, veCam& camera) {
  XMLBrowser& tree = context.hardware_tree;
  std::vector<HwItem> items;

  HwItem own;
  // The serial number serves as the camera's node id, so that cameras behind the same bridge share
  // its node in HwItemTree but keep separate end nodes.
  own.node_id = camera.GetSerialNumber();
  own.device = camera.GetParam(prop::kModelName);
  own.loc_path = camera.GetParam(prop::kDeviceLocPath);
  own.version = camera.GetParam(prop::kPciBusGen);
  own.width = camera.GetParam(prop::kPciLinkWidth);
  own.max_width = camera.GetParam(prop::kMaxPciLinkWidth);
  own.speed = camera.GetParam(prop::kPciLinkSpeed);
  own.max_speed = camera.GetParam(prop::kMaxPciLinkSpeed);
  own.payload = camera.GetParam(prop::kTlpSize);
  own.max_payload = camera.GetParam(prop::kTlpSizeMax);
  EvaluateHwItem(camera, own);
  own.is_camera = 1;
  items.push_back(own);

  tree.GoRoot();
  // If the camera is not in the report, its chain consists of the camera alone.
  if (FindCameraNode(tree, camera)) {
    for (pugi::xml_node node = tree.cursor().parent(); node; node = node.parent()) {
      // The title, the properties and the node id are read at the cursor, so it has to follow the
      // climb.
      tree.SetCursor(node);
      const std::string title = tree.GetTitle().value_or("");
      if (title == "Bus") {
        break;
      }
      const std::string name = tree.GetProperty("Device Name");
      // A level of the report without a device name is no hardware of its own; it is left out and
      // the climb goes on.
      if (name.empty()) {
        continue;
      }
      HwItem item;
      item.node_id = tree.NodeId();
      item.device = title;
      item.version = tree.GetProperty("Version");
      item.width = tree.GetProperty("Current Link Width");
      item.max_width = tree.GetProperty("Maximum Link Width");
      item.speed = tree.GetProperty("Current Link Speed");
      item.max_speed = tree.GetProperty("Maximum Link Speed");
      item.payload = tree.GetProperty("Maximum Payload Size");
      item.max_payload = tree.GetProperty("Maximum Payload Size Supported");
      EvaluateHwItem(camera, item);
      items.push_back(item);
    }
  }
  // The climb collected camera, bridge, upper bridge; HwItemTree merges chains from the PC down
  // and needs upper bridge, bridge, camera.
  std::reverse(items.begin(), items.end());
  camera.SetHwItems(std::move(items));
}

}  // namespace ostrel
