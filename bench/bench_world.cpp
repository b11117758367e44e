/*
 * Makes what the benchmarks run on: a temporary working folder, a scenario file of simulated
 * cameras and a large hardware report, and reads and resets memory figures through Linux's /proc.
 * The scenario and the report take their camera paths from CameraLocation, so camera i has the
 * same path in both. The nesting of controllers, hubs and ports in WriteCameraWorld has to follow
 * the arithmetic of CameraLocation; change one and the other must change too.
 */
#include "bench_world.h"

#include <malloc.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace ostrel::bench {

namespace fs = std::filesystem;

WorkFolder::WorkFolder(const char* name) {
  // Made afresh (mkdtemp), never one another user prepared in the shared temporary folder.
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  // mkdtemp writes the generated name over the X's in the string's own buffer, so the path is
  // taken from it only after the call has succeeded.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a working folder in " + fs::temp_directory_path().string());
  }
  path_ = pattern;
  fs::create_directories(path_ / "tools");
  fs::create_directories(path_ / "temp");
  std::error_code error;
  // The error code keeps a failed link from throwing, whereas the copy of the definitions below
  // throws when it fails.
  fs::create_symlink(OSTREL_HWINFO_LIBRARY, path_ / "tools" / "libostrel_hwinfo.so", error);
  fs::copy_file(OSTREL_DEMO_DIR "/tools/fw_update_tools_map.xml", path_ / "tools" / "fw_update_tools_map.xml",
                fs::copy_options::overwrite_existing);
  // The current folder belongs to the whole process, so two of these objects alive at once must
  // end in reverse order, or the wrong folder is restored.
  previous_ = fs::current_path();
  fs::current_path(path_);
}

void ResetPeakMemory() {
  malloc_trim(0);
  // The mark falls to what is resident at this moment, so the trim has to come first. The
  // temporary stream closes at the end of the statement, which sends the write out.
  std::ofstream("/proc/self/clear_refs") << "5";
}

long StatusKb(const char* field, const std::string& process) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon makes the whole field name match, not just its beginning. From "VmRSS:   1234 kB",
    // atol skips the blanks, stops at the unit and gives 1234.
    if (line.rfind(std::string(field) + ":", 0) == 0) {
      return std::atol(line.c_str() + std::strlen(field) + 1);
    }
  }
  // A process that has ended, or a field that is not there, reads as 0.
  return 0;
}

WorkFolder::~WorkFolder() {
  // The process leaves the folder before it is deleted, and the error code keeps a failed removal
  // from throwing out of the destructor.
  fs::current_path(previous_);
  std::error_code error;
  fs::remove_all(path_, error);
}

namespace {

std::string Hex2(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string Prop(const std::string& entry, const std::string& description) {
  return "<Property><Entry>" + entry + "</Entry><Description>" + description + "</Description></Property>";
}

}  // namespace

std::string CameraSerial(int i) {
  return std::to_string(10000000 + i);
}

// Controller c = i / per_root on root port c, hub h = (i % per_root) / 4 on the controller's port h + 1,
// camera on the hub's port i % 4 + 1.
std::string CameraLocation(int i, int per_root) {
  // With 16 per root, camera 21 gives controller 1, hub 5 / 4 + 1 = 2 and port 21 % 4 + 1 = 2, so
  // PCI(0200) and USB(2)#USB(2). The port comes from i itself, so per_root must be a multiple of 4
  // to agree with the scenario's ports.
  const int controller = i / per_root;
  return "PCIROOT(0)#PCI(" + Hex2(controller + 1) + "00)#PCI(0000)#USBROOT(0)#USB(" +
         std::to_string(i % per_root / 4 + 1) + ")#USB(" + std::to_string(i % 4 + 1) + ")";
}

std::string WriteCameraWorld(const std::string& folder, int cameras, bool fx3, int per_root) {
  std::string hardware = "<hardware><cpu/><board/>";
  std::string camera_list;
  // Rounded up: 220 cameras at 16 each need 235 / 16 = 14 controllers, the last with 12 cameras.
  const int controllers = (cameras + per_root - 1) / per_root;
  for (int c = 0; c < controllers; ++c) {
    char address[32];
    std::snprintf(address, sizeof address, "0000:00:%02x.0", c + 1);
    char card[32];
    std::snprintf(card, sizeof card, "0000:%02x:00.0", c + 1);
    hardware += std::string("<pci address='") + address +
                "' vendor='8086' device='1901' class='060400' speed='8.0' width='4'>" + "<pci address='" +
                card + "' vendor='1912' device='0015' class='0c0330' speed='5.0' width='1'><usb bus='" +
                std::to_string(c + 1) + "' speed='5000'>";
    for (int h = 0; h < (per_root + 3) / 4; ++h) {
      hardware += "<hub port='" + std::to_string(h + 1) + "' ports='4'>";
      for (int p = 0; p < 4 && h * 4 + p < per_root; ++p) {
        const int i = c * per_root + h * 4 + p;
        // Hubs are written even when no camera is left for them; with 220 cameras the last
        // controller's fourth hub stays empty.
        if (i < cameras) {
          hardware += "<device port='" + std::to_string(p + 1) + "' camera='" + CameraSerial(i) + "'/>";
        }
      }
      hardware += "</hub>";
    }
    hardware += "</usb></pci></pci>";
  }
  hardware += "</hardware>";
  for (int i = 0; i < cameras; ++i) {
    camera_list +=
        "<camera><param name='device_sn'>" + CameraSerial(i) +
        "</param><param name='device_name'>PE013MG</param><param name='device_type'>U3V</param>"
        "<param name='device_loc_path'>" +
        CameraLocation(i, per_root) +
        "</param><param name='device_inst_path'>\\\\?\\usb#vid_2d5c&amp;pid_0301#" + CameraSerial(i) +
        "#{0}</param><param name='available_bandwidth' type='int'>3000</param>"
        "<param name='drv_version'>1.0.12</param><defects pixels='1'/>" +
        (fx3 ? std::string("<fx3 version='2.25' mcu='stm32'><flash address='0x40020' bytes='00000500'/>"
                           "<register address='12' value='278'/></fx3>")
             : std::string()) +
        "</camera>";
  }
  const std::string file = folder + "/world.xml";
  std::ofstream(file) << "<ostrel_scenario>" + hardware + camera_list + "</ostrel_scenario>";
  return file;
}

std::string HardwareReport(int nodes, int cameras) {
  std::string bus;
  int written = 0;
  int camera = 0;
  // Controllers with hubs of cameras, padded with other devices until the node count is reached.
  for (int c = 0; written < nodes; ++c) {
    // Each pass adds 16 * 5 + 30 = 110 to the count, so 20,000 nodes take 182 controllers. A pass
    // is never cut short, and the count may end above the request.
    std::string controller = "<SubNode><NodeName>USB xHCI " + std::to_string(c) + "</NodeName>" +
                             Prop("Device Class", "USB xHCI Controller") + Prop("Device Name", "xHCI") +
                             Prop("Hardware ID", "PCI\\VEN_8086&DEV_A2AF") +
                             Prop("Current Link Speed", "8.0 GT/s") +
                             "<SubNode><NodeName>USB Root Hub (USB 3.0)</NodeName>";
    for (int h = 0; h < 4; ++h) {
      controller += "<SubNode><NodeName>[Port" + std::to_string(h + 1) + "] : USB 3.0 Hub</NodeName>";
      for (int p = 0; p < 4; ++p) {
        // Only a hub's first port takes a camera, four per controller. All 64 cameras therefore
        // need 16 passes, which takes a node count above 1,650; with fewer, the remaining cameras
        // are left out.
        if (camera < cameras && p == 0) {
          controller += "<SubNode><NodeName>[Port1] : Velmora Camera PE-family</NodeName>" +
                        Prop("Location Path", CameraLocation(camera)) +
                        Prop("USB Version Supported", "3.00") + "</SubNode>";
          ++camera;
        } else {
          controller += "<SubNode><NodeName>[Port" + std::to_string(p + 1) + "] : USB Device " +
                        std::to_string(written) + "</NodeName>" +
                        Prop("Serial Number", "X" + std::to_string(written)) + "</SubNode>";
        }
        // The count also names the padding devices, and since it moves on after every port, their
        // serial numbers differ.
        written += 5;
      }
      controller += "</SubNode>";
    }
    controller += "</SubNode></SubNode>";
    bus += "<SubNode><NodeName>Root Port " + std::to_string(c) + "</NodeName>" +
           Prop("Device Class", "PCI-to-PCI Bridge") + Prop("Version", "3.0") + controller + "</SubNode>";
    written += 30;
  }
  return "<HWINFO><COMPUTER><NodeName>PC</NodeName><CPU><NodeName>CPU</NodeName><SubNode><NodeName>i7</"
         "NodeName>" +
         Prop("CPU Vendor", "GenuineIntel") + Prop("CPU Brand Name", "Intel") +
         "</SubNode></CPU><MOBO><NodeName>Board</NodeName></MOBO><BUS><NodeName>Bus</"
         "NodeName><SubNode><NodeName>Bus"
         "</NodeName>" +
         bus + "</SubNode></BUS></COMPUTER></HWINFO>";
}

}  // namespace ostrel::bench
