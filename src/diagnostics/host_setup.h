#pragma once

#include <string>

#include "diagnostics/diagnosis.h"
#include "diagnostics/usb_host_facts.h"
#include "inventory/ve_cam.h"
#include "platform/ports.h"

namespace ostrel {

class veCam_Controller;

// The USB devices of the camera maker under the sysfs root setting.
UsbDeviceIndex CameraUsbDevices(const Settings& settings);

// The Linux host's setup for cameras, checked in every scan cycle after the connection diagnosis; each
// finding is raised as a public issue like the others. Facts are read under the sysfs root setting, so that
// generated trees stand for a real PC.

// The findings about one listed camera (its device node, autosuspend and link power states); they show in
// its "host setup" property.
void DiagnoseCameraHostSetup(const DiagnosisContext& context, veCam& camera,
                             const UsbDeviceIndex& usb_devices);
// The findings about the PC (USB transfer memory, the camera library).
void DiagnoseHostSetup(veCam_Controller& controller);

// The camera library's load problem as a finding's details: a line for each place it was looked for, as
// many whole places as the details hold, and how many more were left out.
std::string LibraryPlaces(const std::string& problem);

// Whether this user can open and claim the camera's USB device: 2701 (the device node's permissions) or
// 2704 (another program has it) with details naming the node and the program; nothing otherwise, or when
// the device cannot be told apart.
UsbAccessProblem CheckUsbAccess(const Ports& ports, const veCam& camera);

}  // namespace ostrel
