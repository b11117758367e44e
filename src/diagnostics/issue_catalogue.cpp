/*
 * Holds the fixed tables of diagnostic issues and general solutions, and looks entries up by id.
 * An issue refers to general solutions by number, and SolutionSteps turns those numbers into texts
 * through FindSolutionText. The tables are compile-time constants, so there is no state to set up
 * and no order of calls to keep. Pointers and references handed out stay valid for the whole run
 * of the program.
 */
#include "diagnostics/issue_catalogue.h"

namespace ostrel {

namespace {

// Issues refer to these entries by id, not by position, so the order here is free. Removing an
// entry does more than lose its text: SolutionSteps stops at an id it cannot find. Without 9002,
// for example, issue 2002 with its list 9001, 9002, 9005, 9004 would give only the step of 9001
// and lose the last two as well.
constexpr std::array<SolutionDefinition, 5> kSolutions = {{
    {9001, "Install latest Velmora Software Package."},
    {9002,
     "If camera is connected - please disconnect and connect it again. If camera is not connected - please "
     "connect "
     "it."},
    {9003, "Connect camera directly to nearest USB connector. The best to the computer mainboard."},
    {9004, "Restart this computer."},
    {9005, "Update camera firmware by clicking on button Firmware."},
}};

// Shared as the solution text of 3007 and 3015, so a change of wording shows in both.
constexpr const char* kUpdateFirmwareToMakeItWork =
    "Please start update firmware on this camera to make it work.";
// The common solution of the two voltage issues, 2310 and 2311.
constexpr const char* kUseDifferentController =
    "Please use different USB3 controller or cable and visit Velmora Support web for more information.";
// Unlike the two texts above, this one is used as a description, by both 3003 and 3005. The two
// issues read the same and differ only in their id.
constexpr const char* kFirmwareOutOfDate =
    "Firmware on this camera is out of date. You can upload the latest firmware using Velmora Control Panel.";

// The size is written out here, in the accessor and in the header, and the three must change
// together. One row too many does not compile, but one too few does: the array then ends in a
// zeroed row with id 0 and null texts. Rows are not sorted by id (2308 follows 2312, 3005 follows
// 3011), so a binary search would not work here. Unused places in a solution list are filled with
// 0, which marks its end: {9001} is 9001 and nine zeros. An issue without a solution of its own
// carries an empty string, not null. A row that omits the last field has host_setup false; 2701 to
// 2706 set it.
constexpr std::array<IssueDefinition, 55> kIssues = {{
    {2002, "No Velmora camera has been found in the system.", "", {9001, 9002, 9005, 9004}},
    {2003, "Error in camera parameters enumeration.", "", {}},
    {2004, "Error during hardware initialization.", "", {}},
    {2005, "Firmware evaluation definitions file is missing.", "", {}},
    {2050, "HWinfo scanning fails for some reason.", "", {}},
    {2051, "HWinfo browser cannot open or parse info.", "", {}},
    {2052, "HWinfo browser cannot find the device using instance id.", "", {}},
    {2053, "HWinfo browser cannot find the USB controller for device", "", {}},
    {2054, "HWinfo browser cannot find any the USB hub for device", "", {}},
    {2055, "camera was not found by its name (e.g. USB3 by Velmora)", "", {}},
    {2101, "HWinfo browser PCI bus not found", "", {}},
    {2102,
     "Camera is connected to USB3 controller that is connected to PCIe bus - that is not V2.0.",
     "Please connect the USB3 camera to controller - that is connected to PCIe bus V2.0",
     {}},
    {2103, "HWinfo browser PCI bus version is not found", "", {}},
    {2201, "API does not return instance ID for camera", "", {}},
    {2202, "API detects the PA, but version cannot be read from camera", "", {}},
    {2203, "Camera failed to transfer all frames to PC during test.", "", {}},
    {2204, "Camera failed to measure data bandwidth during initialization.", "", {}},
    {2301,
     "Camera is connected to USB3 controller that is not supported.",
     "Please connect the USB3 camera to controller - that is supported.",
     {}},
    {2302,
     "Camera is connected to USB3 controller with unsupported driver version.",
     "Please download and install the latest driver.",
     {}},
    {2304,
     "Camera data transfer speed is lower than expected.",
     "Connect camera directly to computer without using hubs.",
     {}},
    {2305, "Camera is connected to USB controller - that is connected to another controller.", "", {9003}},
    {2306, "Camera is connected to USB hub - that is connected to another hub.", "", {9003}},
    {2307,
     "Camera is connected to USB hub - where other cameras are connected. Only one camera can be connected "
     "to one "
     "USB hub with full bandwidth or your application should decrease the bandwidth of each camera to keep "
     "sum of "
     "all connected cameras bandwidth - under maximum bandwidth of the hub.",
     "Please disconnect other cameras from same hub or limit each camera bandwidth by application.",
     {}},
    {2309,
     "Camera is connected the PC with a cable with resistance outside tollerance.",
     "Please use different cable or visit Velmora Support web for more information.",
     {}},
    {2310,
     "Camera is connected the PC in a controller that does not support sufficient voltage in standby.",
     kUseDifferentController,
     {}},
    {2311,
     "Camera is connected the PC in a controller that does not support sufficient voltage during "
     "acquisition.",
     kUseDifferentController,
     {}},
    {2312, "Failed to read V/I power measurements from camera.", "", {}},
    {2308,
     "Camera is connected to USB hub - where other USB devices are connected. Please disconnect other "
     "devices from "
     "the hub as only the camera can be connected to the hub to achieve full bandwidth or your application "
     "should "
     "decrease the bandwidth of the camera.",
     "Please disconnect other USB devices from the same hub as the camera or limit each camera bandwidth by "
     "application.",
     {}},
    {2401, "The CPU in this PC is not Intel.", "", {}},
    {2402,
     "Please use at the recommended processor models to achieve maximum performance from the veQ USB3 "
     "cameras, at "
     "least third generation Intel Core i5 or i7 processors are expected.",
     "",
     {}},
    {2501, "The Revision of camera hardware is older than expected.", "", {}},
    {2601,
     "Insufficient system RAM size for veQ cameras to operate at maximum performance, at least 4GB are "
     "expected.",
     "",
     {}},
    {3002,
     "The Velmora Software Package used by this camera is out of date or no installed. Newer is available.",
     "",
     {9001}},
    {3003, kFirmwareOutOfDate, "", {9005}},
    {3004,
     "The driver used by this camera is out of date. Newer is available - where some issues can be fixed.",
     "",
     {9001}},
    {3010, "The driver used by this camera does not support USB3 Vision switching.", "", {9001}},
    {3011, "The driver used by this camera is old. It should be replaced with latest.", "", {9001}},
    {3005, kFirmwareOutOfDate, "", {9005}},
    {4001,
     "Connection to update server is not available.",
     "Please connect this computer to internet to allow getting information and updates from Velmora server.",
     {}},
    {3006, "The Velmora Software Package is not installed.", "", {9001}},
    {3007, "This camera has invalid firmware.", kUpdateFirmwareToMakeItWork, {}},
    {3008,
     "This camera has requested firmware update.",
     "Please start update firmware on this camera to update.",
     {}},
    {2104, "The current speed of the PCI Express link is too slow.", "", {}},
    {2105, "The data troughput of the currently used PCI Express link is not sufficient.", "", {}},
    {2106, "The PCI data link width is not sufficient for the camera to operate properly.", "", {}},
    {2107, "The PCI data link speed is not sufficient for the camera to operate properly.", "", {}},
    {2108, "The PCI data link version is not sufficient for the camera to operate properly.", "", {}},
    {3015, "Camera flash file system is corrupted.", kUpdateFirmwareToMakeItWork, {}},
    // The Linux host setup.
    {2701,
     "This user may not open the camera's USB device node, so neither Ostrel nor the camera library can "
     "reach the camera.",
     "Installed from Ostrel's package, its udev rule gives the user at the PC access: log in there, or for "
     "SSH and services enable the group rule as /usr/share/doc/ostrel/examples/README.udev says. From a "
     "source build: sudo cp packaging/udev/70-velmora-usb3.rules /etc/udev/rules.d/ && sudo udevadm control "
     "--reload && sudo udevadm trigger .",
     {9002},
     true},
    {2702,
     "The memory Linux gives USB transfers (usbcore's usbfs_memory_mb) is too small for USB3 cameras: "
     "images get lost or acquisition does not start.",
     "Raise it to 1000 MB. For now: echo 1000 | sudo tee /sys/module/usbcore/parameters/usbfs_memory_mb . "
     "For good: add usbcore.usbfs_memory_mb=1000 to GRUB_CMDLINE_LINUX in /etc/default/grub, run "
     "sudo update-grub and restart the PC.",
     {},
     true},
    {2703,
     "USB power saving is on for this camera: autosuspend or the U1/U2 link power states can stop its data "
     "in the middle of an acquisition.",
     "Ostrel's udev rule turns it off as the camera is plugged in. Installed from Ostrel's package: plug the "
     "camera in again, or run sudo udevadm trigger --action=add --attr-match=idVendor=2d5c . From a source "
     "build: sudo cp packaging/udev/70-velmora-usb3.rules /etc/udev/rules.d/ && sudo udevadm control "
     "--reload && sudo udevadm trigger --action=add --attr-match=idVendor=2d5c .",
     {9002},
     true},
    {2704,
     "Another program has claimed the camera's USB interface, so Ostrel and the camera library cannot use "
     "the camera.",
     "Close the program the details name, or stop it if it runs as a service (whether Ostrel came from its "
     "package or from a source build).",
     {9002},
     true},
    {2705,
     "The Velmora camera library could not be loaded, so no camera can be listed or opened.",
     "Install the Velmora Software Package, or set OSTREL_CAMERA_LIBRARY to the library's file. The details "
     "give each place the library was looked for on a line of its own, with why it could not be loaded there "
     "(and, when they do not all fit, how many more places there were).",
     {9001},
     true},
    {2706,
     "The folder of the lock files that keep programs' requests to a camera apart cannot be used, so Ostrel "
     "does not ask the cameras' USB3 controllers anything (their firmware versions stay unknown).",
     "Log in so that the session has its runtime folder (XDG_RUNTIME_DIR), or give the user a home folder of "
     "their own that no one else may change. The details name the folder and why it cannot be used.",
     {},
     true},
    // The trust in the update server's downloads.
    {4002,
     "Downloads from the update server are not authenticated: no publisher key is installed.",
     "Install Velmora's publisher key as /etc/ostrel/publisher_key.pem (Ostrel's release package carries "
     "it), "
     "or set OSTREL_PUBLISHER_KEY to the key's file. Until then product data, software lists and firmware "
     "images are taken as the server sends them, and anyone on the way to the server can change them.",
     {}},
}};

}  // namespace

// Gives the table itself, not a copy, so iterating over it follows the order of the rows above.
// The size is part of the return type, so code that spells the type out must change with it.
const std::array<IssueDefinition, 55>& IssueCatalogue() {
  return kIssues;
}

// Also a reference to the constant table; a caller that needs one text by its number can use
// FindSolutionText instead.
const std::array<SolutionDefinition, 5>& SolutionCatalogue() {
  return kSolutions;
}

// Relies on the row's own flag and not on a range of ids, so a new host finding needs host_setup
// set to true in its row. For example, 2701 gives true and 4002 gives false, although both stand
// near the end of the table.
bool IsHostSetupIssue(std::int32_t id) {
  const IssueDefinition* definition = FindIssueDefinition(id);
  // The null test must come first: an id that is not in the catalogue has no row to read and
  // counts as no host setup issue.
  return definition != nullptr && definition->host_setup;
}

// Walks the rows from the top and stops at the first match, so if an id were entered twice the
// later row would never be found. An unknown id, 0 included, runs through all rows and gives null,
// which callers must test for before using the result.
const IssueDefinition* FindIssueDefinition(std::int32_t id) {
  for (const IssueDefinition& issue : kIssues) {
    if (issue.id == id) {
      // The loop variable is a reference, so this is the address of the row in the table. With a
      // copy it would point to a local that ends with the loop.
      return &issue;
    }
  }
  return nullptr;
}

// Works like the issue lookup but returns the bare text. The result is a string literal that the
// caller must not free, or null when no solution has the id.
const char* FindSolutionText(std::int32_t id) {
  for (const SolutionDefinition& solution : kSolutions) {
    if (solution.id == id) {
      return solution.text;
    }
  }
  return nullptr;
}

// Resolves the ids in the order the issue lists them, which is the order the user should follow
// and not the numeric one: 2002 gives the texts of 9001, 9002, 9005 and 9004. An issue that starts
// with 0 gives an empty list. Only the general solutions are returned; the issue's own solution
// text is a separate field that the caller reads itself.
std::vector<std::string> SolutionSteps(const IssueDefinition& definition) {
  std::vector<std::string> steps;
  for (const std::int32_t id : definition.solution_ids) {
    // The test for 0 saves a search for the end mark. Both the end mark and an id without a text
    // arrive at the check below as null.
    const char* step = id != 0 ? FindSolutionText(id) : nullptr;
    if (step == nullptr) {
      // This ends the list and does not skip the entry, so an id placed after a 0 is never
      // reached.
      break;
    }
    // The text is copied into a string, so the result does not depend on the tables. A text
    // shorter than 199 characters is kept whole; those in the table now are all shorter.
    steps.push_back(std::string(step).substr(0, 199));
  }
  return steps;
}

}  // namespace ostrel
