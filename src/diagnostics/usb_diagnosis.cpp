// The per-camera diagnosis and the checks of USB cameras.
#include <array>
#include <cmath>
#include <cstdio>

#include "Libs/XML/parse/browser/xml_browser.h"
#include "diagnostics/camera_node.h"
#include "diagnostics/diagnosis.h"
#include "diagnostics/text_numbers.h"
#include "inventory/camera_family.h"
#include "inventory/issue_ids.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam.h"
#include "platform/ports.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// A USB controller the cameras are known to work with, and the driver version it needs.
struct SupportedController {
  // Both keys are substrings looked for in the controller's hardware ID. An empty key is found in
  // any text, so the VEN_8086 row with its empty device key accepts every device of that vendor.
  const char* vendor_key;
  const char* device_key;
  // Compared part by part as numbers through IsVersionAtLeast, so "3.0.23" counts as 3.0.23.0.
  const char* minimum_driver;
  // Further substrings the hardware ID must contain; empty in every row of the table, so they
  // restrict nothing there.
  const char* extra_key1;
  const char* extra_key2;
  int windows_major;  // 1: any Windows version
  // Looked at only when windows_major is not 1.
  int windows_minor;
};

constexpr std::array<SupportedController, 13> kSupportedControllers = {{
    {"VEN_1B73", "DEV_1009", "3.5.24.0", "", "", 1, 1},
    {"VEN_1B73", "DEV_1000", "3.5.24.0", "", "", 1, 1},
    {"VEN_1B73", "DEV_1100", "3.6.8.0", "", "", 6, 2},
    {"VEN_1B73", "DEV_1100", "3.5.24.0", "", "", 1, 1},
    {"VEN_1033", "DEV_0194", "2.1.28.0", "", "", 1, 1},
    {"VEN_1912", "DEV_0014", "3.0.23", "", "", 1, 1},
    {"VEN_1912", "DEV_0015", "3.0.23", "", "", 1, 1},
    {"VEN_8086", "", "1.0.10.255", "", "", 1, 1},
    {"VEN_1B21", "DEV_1242", "1.16.45.1", "", "", 1, 1},
    {"VEN_1B21", "DEV_2142", "1.16.38.1", "", "", 1, 1},
    {"VEN_1022", "DEV_145C", "10.0.16299.125", "", "", 1, 1},
    {"VEN_1022", "DEV_43BA", "10.0.16299.125", "", "", 1, 1},
    {"VEN_1022", "DEV_149C", "10.0.16299.125", "", "", 1, 1},
}};

// Returns the first row whose keys all occur in `hardware_id` and whose Windows version fits, or
// null. The pointer refers to the constant table, so it stays valid. A caller that passes 1.1 for
// an unknown Windows version gets only the any-version rows.
const SupportedController* FindSupportedController(const std::string& hardware_id, int major, int minor) {
  const auto contains = [&](const char* key) { return hardware_id.find(key) != std::string::npos; };
  for (const SupportedController& row : kSupportedControllers) {
    const bool version_fits =
        row.windows_major == 1 || (row.windows_major == major && row.windows_minor == minor);
    if (contains(row.vendor_key) && contains(row.device_key) && contains(row.extra_key1) &&
        contains(row.extra_key2) && version_fits) {
      return &row;
    }
  }
  return nullptr;
}

// Moves the cursor up to a USB host controller. EHCI is tried only when the xHCI search fails, so
// an xHCI controller is preferred whenever both searches could succeed.
bool GoUpToController(XMLBrowser& tree) {
  return tree.GoUpToDeviceClass("USB xHCI Controller") || tree.GoUpToDeviceClass("USB EHCI Controller");
}

// The hub steps: issue 2054 without any hub above the camera, 2306 with three hub levels above it.
void CheckHubs(XMLBrowser& tree, IssueList& issues, const std::string& serial) {
  // Each successful call leaves the cursor on the hub it found, so the next call looks for a hub
  // above that one.
  if (!tree.FindParentHub()) {
    issues.NewInternalIssue(issue_id::kUsbHubNotFound, kIssueError, serial.c_str(), "", "");
    return;
  }
  // Together with the call above this needs three hub levels; with two, the second call here fails
  // and no issue is raised.
  if (tree.FindParentHub() && tree.FindParentHub()) {
    issues.NewPublicIssue(issue_id::kHubBehindHub, kIssueWarning, serial.c_str(), "", "");
  }
}

// The devices on the camera's hub: 2055 without a camera, 2307 with other cameras, 2308 with other devices.
void CheckHubPorts(XMLBrowser& tree, IssueList& issues, const std::string& serial) {
  bool at_port1 = false;
  // Repeats the step until the cursor stands at port 1, so that the count below can run forward
  // over the siblings. The limit of 31 calls ends the search when there is no such port, and then
  // nothing is reported.
  for (int call = 0; call < 31 && !at_port1; ++call) {
    at_port1 = tree.IsPort1();
  }
  if (!at_port1) {
    return;
  }
  int cameras = 0;
  int others = 0;
  for (pugi::xml_node port = tree.cursor(); port; port = port.next_sibling()) {
    // GetTitle reads the node under the cursor, so the cursor has to follow the loop.
    tree.SetCursor(port);
    const std::string title = tree.GetTitle().value_or("");
    if (title.find("Velmora Camera") != std::string::npos) {
      ++cameras;
    } else if (title.find("No Device Connected") == std::string::npos) {
      // Anything that is neither a Velmora camera nor an empty port counts, including a node
      // without a title.
      ++others;
    }
  }
  // The diagnosed camera is one of these ports, so one is the normal count. Zero means that no
  // title held the expected camera name, and two or more that the hub is shared.
  if (cameras == 0) {
    issues.NewInternalIssue(issue_id::kCameraNameNotFound, kIssueError, serial.c_str(), "", "");
  }
  if (cameras >= 2) {
    issues.NewPublicIssue(issue_id::kHubSharedWithCameras, kIssueError, serial.c_str(), "", "");
  }
  if (others >= 1) {
    issues.NewPublicIssue(issue_id::kHubSharedWithDevices, kIssueError, serial.c_str(), "", "");
  }
}

// Judges the supply from two operating points, standby and acquisition. The voltage drop divided
// by the rise in current gives the resistance of the USB path: 5.0 V at 0.2 A and 4.8 V at 0.6 A
// give 0.2 / 0.4 = 0.5 Ohm, which is within the limit of 0.6.
void CheckPower(veCam& camera, IssueList& issues, const std::string& serial) {
  const SupplyReadings supply = camera.Facts().supply.value_or(SupplyReadings{});
  const float standby_voltage = supply.standby_voltage;
  const float standby_current = supply.standby_current;
  const float acquisition_voltage = supply.acquisition_voltage;
  const float acquisition_current = supply.acquisition_current;
  // One reading at or below zero makes the whole set unusable: the camera gets a single issue and
  // none of the supply parameters is written.
  if (standby_voltage <= 0 || standby_current <= 0 || acquisition_voltage <= 0 || acquisition_current <= 0) {
    issues.NewPublicIssue(issue_id::kPowerNotMeasured, kIssueWarning, serial.c_str(), "", "");
    return;
  }
  const float resistance = (standby_voltage - acquisition_voltage) / (acquisition_current - standby_current);
  camera.SetParamValue(prop::kStandbyVolt, Format("%.3f V", standby_voltage));
  camera.SetParamValue(prop::kAcquisitionVolt, Format("%.3f V", acquisition_voltage));
  camera.SetParamValue(prop::kStandbyCurrent, Format("%.3f A", standby_current));
  camera.SetParamValue(prop::kAcquisitionCurrent, Format("%.3f A", acquisition_current));
  // Equal currents give no resistance (0/0 or x/0): nothing is measured, and nothing can be judged.
  const bool measured = std::isfinite(resistance);
  camera.SetParamValue(prop::kRUsbPath, measured ? Format("%.3f Ohm", resistance) : "(not_measured)");
  // Each check ends in one of two ways: an issue naming the parameter, or the parameter marked as
  // verified.
  const auto judge = [&](bool failed, int issue, const char* parameter) {
    if (failed) {
      issues.NewPublicIssue(issue, kIssueWarning, serial.c_str(), parameter, "");
    } else {
      camera.SetParamVerified(parameter, true);
    }
  };
  // The limits are doubles and the readings floats, so a reading right at a limit depends on
  // rounding: the float nearest 4.6 lies just below it and counts as low, while the one nearest
  // 4.4 lies just above and passes.
  judge(static_cast<double>(standby_voltage) < 4.6, issue_id::kStandbyVoltageLow, prop::kStandbyVolt);
  judge(static_cast<double>(acquisition_voltage) < 4.4, issue_id::kAcquisitionVoltageLow,
        prop::kAcquisitionVolt);
  // Without a finite resistance the parameter gets neither an issue nor the verified mark.
  if (measured) {
    judge(static_cast<double>(resistance) > 0.6, issue_id::kCableResistance, prop::kRUsbPath);
  }
}

}  // namespace

bool IsVersionAtLeast(const std::string& version, const std::string& minimum) {
  const auto numbers = [](const std::string& text) {
    std::array<long, 4> parts{};
    std::size_t at = 0;
    for (long& part : parts) {
      if (at > text.size()) {
        break;
      }
      const std::size_t dot = text.find('.', at);
      part = LeadingInteger(text.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
      // After the last part `at` goes one past the text's size, which ends the loop at its next
      // check. A trailing dot gives exactly the size, which substr still accepts, and the part
      // reads as 0.
      at = dot == std::string::npos ? text.size() + 1 : dot + 1;
    }
    return parts;
  };
  const auto have = numbers(version);
  const auto need = numbers(minimum);
  for (std::size_t i = 0; i < have.size(); ++i) {
    if (have[i] != need[i]) {
      return have[i] > need[i];
    }
  }
  return true;
}

// The version checks need no hardware report and run in any case; the other checks need an opened
// one. The camera's state is set last, because it is derived from the issues the earlier steps
// have raised.
void DiagnoseCamera(const DiagnosisContext& context, veCam& camera) {
  CheckVersions(context, camera);
  if (context.hardware_tree.opened()) {
    UpdateDevicePath(context, camera);
    CheckProtocolSwitch(camera);
    CheckHost(context, camera);
    const CameraFamily* row = camera.Facts().family;
    if (row != nullptr && row->usb) {
      diagnose_USB_camera(context, camera);
    } else if (row != nullptr) {
      diagnose_pcie_camera(context, camera);
    } else {
      // The state is still set below, from whatever issues the camera has by then.
      Log("WARNING: Camera diagnostics not defined.\n");
    }
    BuildLinkChain(context, camera);
  }
  const std::string serial = camera.GetSerialNumber();
  bool public_issue = false;
  // Internal issues do not change the state: a camera with nothing but those still ends as
  // kStateDiagnosedOk.
  for (const IssueRecord& issue : context.issues.Snapshot()) {
    public_issue = public_issue || (!issue.is_internal && issue.sn == serial);
  }
  camera.state = public_issue ? kStateDiagnosedWithIssues : kStateDiagnosedOk;
}

void UpdateDevicePath(const DiagnosisContext& context, veCam& camera) {
  const std::string instance = camera.GetParam(prop::kInstanceId);
  XMLBrowser& tree = context.hardware_tree;
  // The tree and its cursor are shared by all checks and cameras, so the search must not start
  // where the previous one stopped.
  tree.GoRoot();
  // When the node is not found, the device path keeps its earlier value.
  if (tree.FindNodeByDevicePath(instance)) {
    camera.SetParamValue(prop::kDevicePath, tree.GetLocationPath());
  }
}

// Sets a flag when the camera runs one protocol and the offered text contains the other one. The
// flags are only raised here, never cleared.
void CheckProtocolSwitch(veCam& camera) {
  const std::string protocol = camera.GetParam(prop::kProtocol);
  const std::string offered = camera.GetParam("protocol_avail");
  if (protocol == "Velmora PA Protocol" && offered.find("USB3 Vision Protocol") != std::string::npos) {
    camera.can_switch_to_u3v = 1;
  }
  if (protocol == "USB3 Vision Protocol" && offered.find("Velmora PA Protocol") != std::string::npos) {
    camera.can_switch_to_own = 1;
  }
}

// Runs the USB checks in sequence over one shared tree cursor. Most of them move it upward, so
// each group first calls find_node to put it back on the camera; a new check that reads the tree
// has to do the same.
void diagnose_USB_camera(const DiagnosisContext& context, veCam& camera) {
  XMLBrowser& tree = context.hardware_tree;
  IssueList& issues = context.issues;
  const std::string serial = camera.GetSerialNumber();
  Log("diagnose_USB_camera started for sn:%s\n", serial.c_str());
  const std::string instance = camera.GetParam(prop::kInstanceId);
  if (instance.empty()) {
    Log("diagnose_USB_camera - this camera does not have Instance ID\n");
    return;
  }
  const auto find_node = [&] { return FindCameraNode(tree, camera); };

  // A missing node ends the diagnosis only for cameras that do not use U3V. A U3V camera goes on,
  // and the steps below that need the node test for it again.
  if (!find_node() && camera.protocol != kProtocolU3V) {
    camera.SetUsbLink(UsbLink::kUnknown);
    Log("diagnose_USB_camera - Camera %s instance ID %s was not found!\n", serial.c_str(), instance.c_str());
    issues.NewInternalIssue(issue_id::kDeviceNotInReport, kIssueError, serial.c_str(), "", instance.c_str());
    return;
  }

  // Stays true when the node or its USB version cannot be read, so the USB 3 checks run unless the
  // report says exactly "2.00".
  bool usb3 = true;
  if (find_node()) {
    char version[260] = {};
    if (tree.GetProperty("USB Version Supported", "Property", version, sizeof version)) {
      usb3 = std::string(version) != "2.00";
      camera.SetUsbLink(usb3 ? UsbLink::kUsb3 : UsbLink::kUsb2);
    }
  }

  const std::string driver = camera.GetParam(prop::kDeviceDriver).substr(0, 99);
  if (!IsVersionAtLeast(driver, "1.0.10")) {
    issues.NewPublicIssue(issue_id::kNoUsb3VisionSwitch, kIssueWarning, serial.c_str(), prop::kDeviceDriver,
                          driver.c_str());
  }
  camera.SetParamValue(prop::kHdr,
                       camera.GetParam(prop::kHdrSupport) == "Yes" ? "Supported" : "Not supported");

  if (usb3) {
    // A camera without such a bridge above it is passed over without a finding.
    if (find_node() && tree.GoUpToDeviceClass("PCI-to-PCI Bridge")) {
      const std::string bus_version = tree.GetProperty("Version");
      if (bus_version.empty()) {
        issues.NewInternalIssue(issue_id::kPciBusVersionNotFound, kIssueError, serial.c_str(), "", "");
      } else {
        camera.SetParamValue(prop::kPciBusGen, bus_version);
        if (bus_version == "1.0") {
          issues.NewPublicIssue(issue_id::kUsb3ControllerBusNotPcie2, kIssueError, serial.c_str(), "",
                                Format("Bus version: %s", bus_version.c_str()).c_str());
        } else {
          camera.SetParamVerified(prop::kPciBusGen, true);
        }
      }
    }

    OsVersion os;
    // 1.1 stands for an unread Windows version and matches only the any-version rows of the
    // controller table.
    int major = 1;
    int minor = 1;
    if (context.ports.os_version != nullptr && context.ports.os_version->ReadVersion(&os)) {
      major = static_cast<int>(os.major);
      minor = static_cast<int>(os.minor);
    }

    // The bridge search may have moved the cursor above the controller, so the climb starts again
    // from the camera.
    if (!find_node() || !GoUpToController(tree)) {
      issues.NewInternalIssue(issue_id::kUsbControllerNotFound, kIssueError, serial.c_str(), "", "");
    } else {
      const std::string name = tree.GetProperty("Device Name").substr(0, 199);
      const std::string hardware_id = tree.GetProperty("Hardware ID").substr(0, 199);
      const std::string speed = tree.GetProperty("Current Link Speed").substr(0, 199);
      camera.SetParamValue(prop::kHostController, name);
      if (!speed.empty()) {
        camera.SetParamValue(prop::kCurrentBusSpeed, speed);
        // "5.0 GT/s" reads as 5 and passes, "2.5 GT/s" as 2.5 and raises the issue; so does a text
        // without a leading number, which reads as 0.
        if (LeadingDecimal(speed) > 4.0) {
          camera.SetParamVerified(prop::kCurrentBusSpeed, true);
        } else {
          issues.NewPublicIssue(issue_id::kPcieLinkTooSlow, kIssueWarning, serial.c_str(),
                                prop::kCurrentBusSpeed,
                                Format("Minimum required bus speed is %d Gb/s", 4).c_str());
        }
      }
      const SupportedController* row = FindSupportedController(hardware_id, major, minor);
      if (row == nullptr) {
        issues.NewPublicIssue(issue_id::kUnsupportedUsb3Controller, kIssueWarning, serial.c_str(),
                              prop::kHostController, "");
      } else {
        camera.SetParamVerified(prop::kHostController, true);
        char driver_version[260] = {};
        if (tree.GetProperty("Driver Version", "Property", driver_version, sizeof driver_version)) {
          camera.SetParamValue(prop::kControllerDriver, driver_version);
          if (IsVersionAtLeast(driver_version, row->minimum_driver)) {
            camera.SetParamVerified(prop::kControllerDriver, true);
          } else {
            issues.NewPublicIssue(issue_id::kUnsupportedControllerDriver, kIssueWarning, serial.c_str(),
                                  prop::kControllerDriver, "");
          }
        }
      }
      // The cursor still stands on the controller found above, so a second success means another
      // controller further up.
      if (GoUpToController(tree)) {
        issues.NewPublicIssue(issue_id::kControllerBehindController, kIssueWarning, serial.c_str(), "", "");
      }
    }
  }

  // From here on the checks apply to USB 2 links as well.
  if (find_node()) {
    CheckHubs(tree, issues, serial);
  }
  // CheckHubs has left the cursor on a hub, so the camera's node must be found again before its
  // ports are counted.
  if (find_node()) {
    CheckHubPorts(tree, issues, serial);
  }
  // Uses no report node, so it also runs for a U3V camera that the report does not contain.
  if (const CameraFamily* family = camera.Facts().family; family != nullptr && family->supply_readings) {
    CheckPower(camera, issues, serial);
  }
}

}  // namespace ostrel
