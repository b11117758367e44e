#pragma once

#include <functional>
#include <string>

#include "inventory/hw_item.h"

namespace ostrel {

class veCam;
class veCam_Controller;

// The offered version of a software item of the server's list by its short name; empty when the list
// holds no items or no such item.
using SoftwareVersionLookup = std::function<std::string(const std::string& short_name)>;

// The "Diagnosing issues" step: the software package status, every camera's diagnosis, and the
// placeholders for cameras with broken firmware when no camera is connected.
void DiagnoseIssues(veCam_Controller& controller, const SoftwareVersionLookup& offered_version);
// The installed software package version from the registry; false when it cannot be read.
bool ReadInstalledPackageVersion(veCam_Controller& controller, std::string* version);

// The whole diagnosis of one camera, and its parts.
void DiagnoseCamera(veCam_Controller& controller, veCam& camera);
void CheckVersions(veCam_Controller& controller, veCam& camera);
void UpdateDevicePath(veCam_Controller& controller, veCam& camera);
void CheckProtocolSwitch(veCam& camera);
void diagnose_USB_camera(veCam_Controller& controller, veCam& camera);
void CheckHost(veCam_Controller& controller, veCam& camera);
void diagnose_pcie_camera(veCam_Controller& controller, veCam& camera);
void BuildLinkChain(veCam_Controller& controller, veCam& camera);
void EvaluateHwItem(const veCam& camera, HwItem& item);

// Dotted versions of up to four numbers, compared number by number.
bool IsVersionAtLeast(const std::string& version, const std::string& minimum);
// The text up to its first space.
std::string FirstWord(const std::string& text);

}  // namespace ostrel
