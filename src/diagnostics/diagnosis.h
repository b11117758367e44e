#pragma once

#include <functional>
#include <string>

#include "inventory/hw_item.h"

namespace ostrel {

class IssueList;
class XMLBrowser;
class veCam;
class veCam_Controller;
struct Ports;

// What a camera's diagnosis works with: the issue list it raises into, the hardware report it reads, and the
// ports (the operating system's version). The cycle's diagnosis step hands it over; the rules never see the
// controller.
struct DiagnosisContext {
  IssueList& issues;
  XMLBrowser& hardware_tree;
  const Ports& ports;
};
DiagnosisContext DiagnosisContextOf(veCam_Controller& controller);

// The offered version of a software item of the server's list by its short name; empty when the list
// holds no items or no such item.
using SoftwareVersionLookup = std::function<std::string(const std::string& short_name)>;

// The "Diagnosing issues" step: the software package status, every camera's diagnosis, and the
// placeholders for cameras with broken firmware when no camera is connected.
void DiagnoseIssues(veCam_Controller& controller, const SoftwareVersionLookup& offered_version);
// The installed software package version from the registry; false when it cannot be read.
bool ReadInstalledPackageVersion(veCam_Controller& controller, std::string* version);

// The whole diagnosis of one camera, and its parts.
void DiagnoseCamera(const DiagnosisContext& context, veCam& camera);
void CheckVersions(const DiagnosisContext& context, veCam& camera);
void UpdateDevicePath(const DiagnosisContext& context, veCam& camera);
void CheckProtocolSwitch(veCam& camera);
void diagnose_USB_camera(const DiagnosisContext& context, veCam& camera);
void CheckHost(const DiagnosisContext& context, veCam& camera);
void diagnose_pcie_camera(const DiagnosisContext& context, veCam& camera);
void BuildLinkChain(const DiagnosisContext& context, veCam& camera);
void EvaluateHwItem(const veCam& camera, HwItem& item);

// Dotted versions of up to four numbers, compared number by number.
bool IsVersionAtLeast(const std::string& version, const std::string& minimum);
// The text up to its first space.
std::string FirstWord(const std::string& text);

}  // namespace ostrel
