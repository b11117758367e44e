#include "app/report_replay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "diagnostics/host_setup_findings.h"
#include "firmware/usb3/mcu_channels.h"
#include "inventory/camera_family.h"
#include "inventory/issue_ids.h"
#include "inventory/property_names.h"
#include "server/package_items.h"
#include "server/prod_data_access.h"
#include "server/server_data.h"
#include "sim/image_builder.h"
#include "util/error.h"
#include "util/firmware_statement.h"
#include "util/fixed_text.h"
#include "util/private_files.h"

namespace ostrel {

const char* const kReplayNotCarried =
    "A replayed world is rebuilt from a diagnostic report. The report does not carry, and the world\n"
    "therefore does not show:\n"
    "- images: the cameras deliver test frames at a steady rate, without the gaps the customer saw;\n"
    "- the debug lines the camera library and other programs wrote, and when anything happened;\n"
    "- the cameras' flash contents beyond the versions the report shows, and their supply under load (the\n"
    "  simulated supply reads the standby values throughout);\n"
    "- the firmware images and the package the update server offered: its folder holds stand-ins for the\n"
    "  controller (C1) and FPGA (F1) images of the versions offered, which the simulated cameras run as\n"
    "  those versions, and no other image or package file;\n"
    "- a camera that runs its USB controller's boot loader: the hardware report shows it, but there is no\n"
    "  camera to repair;\n"
    "- a program that holds a camera's USB device when the customer's user could not see which it was;\n"
    "- the installed package version when no camera shows it, and the package offered likewise.\n";

namespace {

constexpr std::size_t kMaxCameras = 256;
// The camera library hands texts over in buffers of this many characters, its end included.
constexpr std::size_t kLibraryText = 260;
constexpr const char* kPackageKey = "Software\\Velmora\\API_SoftwarePackage";

// "02.25" as the two bytes of a version word, in the digits the camera shows them in.
bool VersionWord(const std::string& text, VersionDigits digits, std::uint16_t* word) {
  const std::optional<std::uint16_t> parsed = ParseVersionWord(text, digits);
  if (parsed) {
    *word = *parsed;
  }
  return parsed.has_value();
}

// A protected firmware file of a plain image, as the maker's server holds one.
std::string Bytes(const std::vector<std::uint8_t>& plain) {
  const std::vector<std::uint8_t> image = sim::MakeProtectedImage(plain);
  return std::string(image.begin(), image.end());
}

// "4.512 V" as 4.512, in the C conventions whatever the user's locale; false for any other text.
bool Measured(const std::string& text, const char* unit, float* value) {
  const std::string suffix = std::string(" ") + unit;
  if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const char* end = text.data() + text.size() - suffix.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end;
}

int Number(const std::string& text, int fallback) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

void AddParam(pugi::xml_node camera, const char* name, const std::string& text, bool integer = false) {
  pugi::xml_node param = camera.append_child("param");
  param.append_attribute("name") = name;
  if (integer) {
    param.append_attribute("type") = "int";
  }
  param.text() = text.c_str();
}

void AddFlash(pugi::xml_node fx3, std::uint32_t address, const std::string& hex) {
  pugi::xml_node flash = fx3.append_child("flash");
  flash.append_attribute("address") = Format("0x%X", address).c_str();
  flash.append_attribute("bytes") = hex.c_str();
}

// The camera's USB3 controller as the versions read through it show it.
void AddFx3(pugi::xml_node camera, const SavedCamera& saved, bool measured) {
  pugi::xml_node fx3 = camera.append_child("fx3");
  std::uint16_t word = 0;
  const std::string cpu = saved.Param(prop::kFirmwareCpu);
  const VersionDigits digits = ControllerVersionDigits(saved.Param(prop::kModelName));
  if (VersionWord(cpu, digits, &word)) {
    fx3.append_attribute("version") = FormatVersionWord(word, digits).c_str();
  }
  if (saved.Param(prop::kInterface) == "USB 2.0") {
    fx3.append_attribute("speed") = "high";
  }
  if (VersionWord(saved.Param(prop::kFirmwareCpu2), digits, &word)) {
    fx3.append_attribute("mcu") = "stm32";
    fx3.append_attribute("mcu_version") = static_cast<unsigned>(word);
  }
  // The supply: readings of 0 fail as the customer's failed; measured ones are the readings that give the
  // standby values shown (the simulated supply reads the same under load).
  const std::string serial = saved.Param(prop::kSerialNumber);
  float volts = 0, amperes = 0;
  if (!measured) {
    fx3.append_attribute("supply_reading") = 0;
    fx3.append_attribute("current_reading") = 0;
  } else if (Measured(saved.Param(prop::kStandbyVolt), "V", &volts) &&
             Measured(saved.Param(prop::kStandbyCurrent), "A", &amperes) && volts > 0 && amperes > 0 &&
             volts < 7.1f && amperes < 2.5f) {
    fx3.append_attribute("supply_reading") = SupplyVoltageReading(volts);
    fx3.append_attribute("current_reading") = SupplyCurrentReading(amperes);
  }
  // The flash layout table, and the information partition with the serial number and the protocol flags.
  AddFlash(fx3, 0x40020, "00000500");
  std::string legacy = "00000000";
  if (serial.size() == 8 && serial.find_first_not_of("0123456789") == std::string::npos) {
    legacy = serial.substr(6, 2) + serial.substr(4, 2) + serial.substr(2, 2) + serial.substr(0, 2);
  }
  AddFlash(fx3, 0x50000, "020000003001000000000000" + legacy);
  AddFlash(fx3, 0x50120, saved.Param(prop::kProtocol) == "USB3 Vision Protocol" ? "01000000" : "00000000");
  if (VersionWord(saved.Param(prop::kFirmwareFpga), VersionDigits::kHexadecimal, &word)) {
    pugi::xml_node reg = fx3.append_child("register");
    reg.append_attribute("address") = 12;
    reg.append_attribute("value") = static_cast<unsigned>(word);
  }
  // The USB3 Vision manifest's version: "01.04.00" is bytes 11, 10 and the word at 8 of its header.
  std::istringstream manifest(saved.Param(prop::kManifestU3v));
  std::vector<int> numbers;
  for (std::string part; std::getline(manifest, part, '.');) {
    numbers.push_back(part.empty() || part.size() > 5 ? -1 : Number(part, -1));
  }
  if (numbers.size() == 3 && numbers[0] >= 0 && numbers[0] < 256 && numbers[1] >= 0 && numbers[1] < 256 &&
      numbers[2] >= 0 && numbers[2] < 65536) {
    AddFlash(fx3, 0x560008,
             Format("%02X%02X%02X%02X", numbers[2] & 0xFF, numbers[2] >> 8, numbers[1], numbers[0]));
  }
}

// A camera element: the library's parameters that the report's properties were read from.
std::string AddCamera(pugi::xml_node root, const SavedCamera& saved, bool supply_measured) {
  for (const SavedParam& param : saved.params) {
    if (param.value.size() >= kLibraryText) {
      return "the property \"" + param.name.substr(0, 64) + "\" holds " + std::to_string(param.value.size()) +
             " characters, more than a camera reports";
    }
  }
  const std::string serial = saved.Param(prop::kSerialNumber);
  const std::string model = saved.Param(prop::kModelName);
  if (serial.empty() || model.empty()) {
    return "a camera has no serial number or model name";
  }
  const std::string interface = saved.Param(prop::kInterface);
  const bool usb = interface.rfind("USB", 0) == 0;
  pugi::xml_node camera = root.append_child("camera");
  AddParam(camera, "device_sn", serial);
  AddParam(camera, "device_name", model);
  const char* type = saved.Param(prop::kProtocol) == "USB3 Vision Protocol" ? "U3V" : usb ? "VEL" : "PCIe";
  AddParam(camera, "device_type", interface == "PCIe" || usb ? type : interface);
  AddParam(camera, "device_loc_path", saved.Param(prop::kDeviceLocPath));
  // The instance path the opened camera gave; that of the enumeration for a camera that could not be read.
  const SavedParam* instance = saved.Find(prop::kInstanceId);
  AddParam(camera, "device_inst_path",
           instance != nullptr ? instance->value : saved.Param(prop::kDevicePath));
  const std::string user_id = saved.Param(prop::kDeviceUserId);
  AddParam(camera, "device_user_id", user_id == "-" ? "" : user_id);
  // The user id's length only when the camera library gave one: the replayed library gives none either.
  if (const std::string length = saved.Param(prop::kDevUidMaxLen); !length.empty()) {
    AddParam(camera, "device_user_id:req_buf_size", std::to_string(Number(length, 64)), true);
  }
  int width = 0, height = 0, bits = 0;
  std::sscanf(saved.Param(prop::kFormat).c_str(), "%dx%d, max_bits_per_pix:%d", &width, &height, &bits);
  AddParam(camera, "width", std::to_string(width), true);
  AddParam(camera, "height", std::to_string(height), true);
  AddParam(camera, "sensor_bit_depth:max", std::to_string(bits), true);
  const std::string bandwidth = saved.Param(prop::kBandwidth);
  int mbytes = 0;
  if (std::sscanf(bandwidth.c_str(), "%d MByte/s", &mbytes) == 1 && mbytes >= 0 && mbytes < 1 << 27) {
    AddParam(camera, "available_bandwidth", std::to_string(mbytes * 8), true);
  } else if (!bandwidth.empty()) {
    camera.append_child("param").append_attribute("name") = "available_bandwidth";
    camera.last_child().append_attribute("type") = "int";
    camera.last_child().append_attribute("status") = 106;
  }
  AddParam(camera, "iscooled", saved.Param(prop::kCooling) == "Supported" ? "1" : "0", true);
  AddParam(camera, "hw_revision", saved.Param(prop::kHwRevision));
  AddParam(camera, "drv_version", saved.Param(prop::kDeviceDriver));
  // Versions the camera library reports itself (the PCI Express families read them there).
  if (!usb) {
    const std::pair<const char*, const char*> library_versions[] = {
        {"version_mcu1", prop::kFirmwareCpu},    {"version_mcu2", prop::kFirmwareCpu2},
        {"version_mcu3", prop::kFirmwareCpu3},   {"version_fpga1", prop::kFirmwareFpga},
        {"version_fpga2", prop::kFirmwareFpga2}, {"version_xmlman", prop::kManifestU3v}};
    for (const auto& [name, property] : library_versions) {
      if (const std::string value = saved.Param(property); !value.empty()) {
        AddParam(camera, name, value);
      }
    }
  }
  pugi::xml_node defects = camera.append_child("defects");
  const auto count = [&](const char* property) {
    return std::clamp(Number(saved.Param(property), 0), 0, 1 << 24);
  };
  defects.append_attribute("pixels") = count(prop::kDefectPixels);
  defects.append_attribute("columns") = count(prop::kDefectColumns);
  defects.append_attribute("rows") = count(prop::kDefectRows);
  // A camera its family has the user disconnect after an update leaves the list for a while, as the real
  // one does when it is unplugged; it never would by itself.
  if (const CameraFamily* family = FindCameraFamily(model.substr(0, 2));
      family != nullptr && family->after_update == AfterUpdate::kReconnect) {
    camera.append_child("fpga_reload").append_attribute("away_ms") = 3000;
  }
  if (usb) {
    AddFx3(camera, saved, supply_measured);
  }
  return {};
}

// The USB devices of a generated sysfs tree that the host setup findings need: the cameras' own devices
// and the hubs on their way, each hub named by its position (2-1), a root hub by its bus (usb2).
class UsbFacts {
 public:
  // Takes what a power-saving finding on the camera states.
  void Take(const std::string& serial, const PowerSavingFinding& finding) {
    if (finding.autosuspend) {
      suspending_.insert(finding.suspending_hubs.begin(), finding.suspending_hubs.end());
      Device(serial, *finding.autosuspend).autosuspend = true;
    }
    if (finding.lpm) {
      Device(serial, *finding.lpm).lpm = true;
    }
  }

  // Takes what a finding of a device node this user may not open, or that another program holds, states:
  // the device keeps its number, so that the node is named as it was.
  void Take(const std::string& serial, const UsbAccessFinding& finding) {
    unsigned bus = 0, number = 0;
    char end = 0;
    if (std::sscanf(finding.node.c_str(), "/dev/bus/usb/%3u/%3u%c", &bus, &number, &end) != 2 ||
        finding.position.rfind(std::to_string(bus) + "-", 0) != 0 || number < 2 || number > 127 ||
        (finding.claimed &&
         (finding.holder.empty() || finding.holder.size() > 15 ||
          finding.holder.find_first_of("/\n") != std::string::npos || finding.holder_pid > 4194304))) {
      return;  // a holder this user could not see is not replayed
    }
    Facts& device = Device(serial, finding.position);
    device.devnum = number;
    device.denied = !finding.claimed;
    device.holder = finding.holder;
    device.holder_pid = finding.holder_pid;
  }

  bool empty() const { return devices_.empty(); }

  // One USB controller holding the buses, their hubs and the cameras' devices.
  void AddTo(pugi::xml_node hardware) const {
    pugi::xml_node controller = hardware.append_child("pci");
    controller.append_attribute("address") = "0000:00:14.0";
    controller.append_attribute("vendor") = "8086";
    controller.append_attribute("device") = "a2af";
    controller.append_attribute("class") = "0c0330";
    controller.append_attribute("driver") = "xhci_hcd";
    std::map<std::string, pugi::xml_node> places;  // "usb2", "2-1", ...: hubs and root hubs
    std::set<std::string> taken;                   // devices' positions, and their serial numbers
    std::set<std::string> numbers;                 // "2/3": the device numbers given, per bus
    for (const auto& [position, device] : devices_) {
      // One device per place and per camera, and never one where a hub of another device stands (the
      // positions come in order, so a hub's own position comes before those below it).
      bool below_a_device = false;
      for (std::size_t dot = position.find('.'); dot != std::string::npos;
           dot = position.find('.', dot + 1)) {
        below_a_device = below_a_device || taken.count(position.substr(0, dot)) != 0;
      }
      if (below_a_device || places.count(position) != 0 || !taken.insert("sn:" + device.serial).second) {
        continue;
      }
      taken.insert(position);
      const std::size_t dash = position.find('-');
      const std::string bus = position.substr(0, dash);
      pugi::xml_node& root = places["usb" + bus];
      if (!root) {
        root = controller.append_child("usb");
        root.append_attribute("bus") = bus.c_str();
      }
      pugi::xml_node parent = root;
      std::string path = bus + "-";
      std::istringstream ports(position.substr(dash + 1));
      std::string port;
      std::vector<std::string> hops;
      while (std::getline(ports, port, '.')) {
        hops.push_back(port);
      }
      for (std::size_t i = 0; i + 1 < hops.size(); ++i) {
        path += (i == 0 ? "" : ".") + hops[i];
        pugi::xml_node& hub = places[path];
        if (!hub) {
          hub = parent.append_child("hub");
          hub.append_attribute("port") = hops[i].c_str();
          hub.append_attribute("ports") = 15;
          hub.append_attribute("autosuspend") = suspending_.count(path) != 0 ? "on" : "off";
        }
        parent = hub;
      }
      pugi::xml_node node = parent.append_child("device");
      node.append_attribute("port") = hops.empty() ? "1" : hops.back().c_str();
      node.append_attribute("camera") = device.serial.c_str();
      node.append_attribute("autosuspend") = device.autosuspend ? "on" : "off";
      node.append_attribute("lpm") = device.lpm ? "on" : "off";
      if (device.devnum != 0 && numbers.insert(bus + "/" + std::to_string(device.devnum)).second) {
        node.append_attribute("devnum") = device.devnum;
      }
      if (device.denied) {
        node.append_attribute("access") = "denied";
      } else if (!device.holder.empty()) {
        node.append_attribute("claimed_by") = device.holder.c_str();
        node.append_attribute("pid") = device.holder_pid;
      }
    }
  }

 private:
  struct Facts {
    std::string serial;
    bool autosuspend = false;
    bool lpm = false;
    unsigned devnum = 0;  // its device number on its bus; 0: the next free one
    bool denied = false;  // its node is one this user may not open
    std::string holder;   // the program that holds it, with its process id
    long holder_pid = 0;
  };

  // A position the sysfs tree can hold: bus-port[.port]..., a bus from 1 to 127 and ports from 1 to 15
  // written without leading zeros, at most seven ports deep as USB allows.
  static bool Sound(const std::string& position) {
    const std::size_t dash = position.find('-');
    if (dash == std::string::npos || position.size() > 40) {
      return false;
    }
    std::string numbers = position;
    numbers[dash] = '.';
    std::istringstream parts(numbers);
    std::string part;
    int count = 0;
    while (std::getline(parts, part, '.')) {
      const int value = part.empty() || part[0] == '0' || part.size() > 3 ? -1 : Number(part, -1);
      if (value < 1 || value > (count == 0 ? 127 : 15)) {
        return false;
      }
      ++count;
    }
    return count >= 2 && count <= 8 && numbers.back() != '.';
  }

  Facts& Device(const std::string& serial, const std::string& position) {
    Facts& facts = Sound(position) ? devices_[position] : ignored_;
    facts.serial = serial;
    return facts;
  }

  std::map<std::string, Facts> devices_;
  std::set<std::string> suspending_;
  Facts ignored_;
};

void AddFeature(pugi::xml_node features, int id, const char* name, const std::string& value) {
  pugi::xml_node feature = features.append_child("feature");
  feature.append_child("id").text() = id;
  feature.append_child("name").text() = name;
  feature.append_child("value").text() = value.c_str();
}

// The product data: for each camera a product that its serial number finds, offering what the report
// shows as available for it.
void AddProduct(pugi::xml_node products, const SavedCamera& saved, int id) {
  pugi::xml_node product = products.append_child("velmora_product");
  product.append_child("id").text() = id;
  product.append_child("name").text() = saved.Param(prop::kModelName).c_str();
  pugi::xml_node features =
      product.append_child("features").append_child("category").append_child("features");
  const ProductKey key = ProductKeyOf(saved.Param(prop::kSerialNumber));
  AddFeature(features, key.feature, "Serial number keys", key.key);
  const std::pair<int, const char*> offered[] = {{product_feature::kSensor, prop::kSensorModel},
                                                 {product_feature::kMinimumBandwidth, prop::kMinBwLimit},
                                                 {product_feature::kHdr, prop::kHdrSupport},
                                                 {product_feature::kLinkThroughput, prop::kLinkTroughput}};
  for (const auto& [feature, property] : offered) {
    if (const SavedParam* param = saved.Find(property)) {
      AddFeature(features, feature, property, param->value);
    }
  }
  if (const std::string protocols = saved.Param("protocol_avail"); !protocols.empty()) {
    pugi::xml_node feature = features.append_child("feature");
    feature.append_child("id").text() = product_feature::kProtocols;
    feature.append_child("name").text() = "Protocols";
    pugi::xml_node value = feature.append_child("value");
    std::istringstream items(protocols);
    std::string item;
    while (std::getline(items, item, ',')) {
      value.append_child("val").text() = item.c_str();
    }
  }
  std::string versions;
  for (const auto& [prefix, property] : kOfferedFirmware) {
    if (const std::string version = saved.Param(property); !version.empty()) {
      versions += (versions.empty() ? "" : ",") + std::string(prefix) + ":" + version;
    }
  }
  if (!versions.empty()) {
    AddFeature(features, product_feature::kFirmwareVersions, "Firmware versions", versions);
  }
}

// The customer's server knew the camera: the scan wrote its offered versions (empty ones too).
bool KnownToTheServer(const SavedCamera& saved) {
  return std::any_of(std::begin(kOfferedFirmware), std::end(kOfferedFirmware),
                     [&](const auto& offered) { return saved.Find(offered.second) != nullptr; });
}

// A model name that can name an image file of the server's folder and nothing else.
bool PlainName(const std::string& name) {
  return !name.empty() && name.size() <= 64 &&
         name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
             std::string::npos;
}

// The images the server offers for a camera: its controller's (C1, a boot image, on USB) and its FPGA's (F1),
// each stamped with the version offered, so that a simulated camera programmed with one reports that version.
// Other components' images are not there: an update of them fails with the server's 404.
std::vector<std::pair<std::string, std::string>> OfferedImages(const SavedCamera& saved) {
  std::vector<std::pair<std::string, std::string>> images;
  const std::string model = saved.Param(prop::kModelName);
  if (!PlainName(model)) {
    return images;
  }
  const bool usb = saved.Param(prop::kInterface).rfind("USB", 0) == 0;
  std::uint16_t word = 0;
  if (usb && VersionWord(saved.Param("firmware CPU_avail"), ControllerVersionDigits(model), &word)) {
    images.emplace_back("server/" + FirmwareFileName(model, "C1"),
                        Bytes(sim::MakeStampedImage(8192, word, true)));
  }
  if (VersionWord(saved.Param("firmware FPGA_avail"), VersionDigits::kHexadecimal, &word)) {
    images.emplace_back("server/" + FirmwareFileName(model, "F1"),
                        Bytes(sim::MakeStampedImage(16384, word, false)));
  }
  return images;
}

std::string SoftwareList(const std::string& installed, const std::string& offered) {
  pugi::xml_document document;
  pugi::xml_node list = document.append_child("software_updates");
  if (!offered.empty()) {
    // Under the item the diagnosis compared the installed version with (a beta's when it is one).
    const std::string name = PackageItemFor(installed);
    pugi::xml_node item = list.append_child("item");
    item.append_child("version").text() = offered.c_str();
    item.append_child("short_name").text() = name.c_str();
    item.append_child("public_name").text() = "Velmora Software Package for Linux";
    item.append_child("download_url").text() =
        ("http://{{UPDATE_HOST}}/upd/get?action=getfile&file=" + name + "_" + offered + ".run").c_str();
    item.append_child("id_software_type").text() = 1;
    item.append_child("id_platform").text() = 3;
  }
  std::ostringstream text;
  document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

// Writes the file `name` of the world's folder whole, never through a link.
std::string WriteWorldFile(const std::string& folder, const std::string& name, const std::string& content) {
  const std::string path = folder + "/" + name;
  if (!ReplaceFile(path, [&](std::FILE* file) { std::fwrite(content.data(), 1, content.size(), file); })) {
    return "The world's file " + path + " cannot be written.\n" + SystemReason(errno);
  }
  return {};
}

std::string OwnFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return "The folder " + folder + " cannot be made.\n" + SystemReason(errno);
  }
  return OwnFolderProblem(folder);
}

std::string Document(const pugi::xml_document& document) {
  std::ostringstream text;
  document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

}  // namespace

std::string WriteReplayWorld(const SavedReport& report, const std::string& report_path,
                             const std::string& folder) {
  // A PC whose only camera runs its boot loader lists none, and its hardware report shows it all the same.
  if (report.cameras.empty() && report.hardware_report.empty()) {
    return "The report " + report_path +
           " lists no camera and holds no hardware report: there is no world to "
           "replay.";
  }
  if (report.cameras.size() > kMaxCameras) {
    return "The report " + report_path + " lists " + std::to_string(report.cameras.size()) +
           " cameras; a replayed world holds at most " + std::to_string(kMaxCameras) + ".";
  }
  pugi::xml_document scenario;
  scenario.append_child(pugi::node_comment)
      .set_value(" Replayed from a diagnostic report: README.txt names it ");
  pugi::xml_node root = scenario.append_child("ostrel_scenario");
  const SavedCamera none;
  const SavedCamera& first = report.cameras.empty() ? none : report.cameras.front();
  const std::string package = first.Param(prop::kApiPackage);
  if (!package.empty() && package.find_first_not_of("0123456789.") == std::string::npos) {
    pugi::xml_node registry = root.append_child("registry");
    registry.append_attribute("key") = kPackageKey;
    registry.append_attribute("value") = "Version";
    registry.text() = package.c_str();
  }
  root.append_child("replay").append_attribute("report") = report_path.c_str();
  root.append_child("update_server").append_attribute("root") = "server";
  // The host setup the findings state: the USB memory limit and the cameras' power saving.
  UsbFacts usb;
  std::string usbfs;
  std::set<int> unmeasured;
  for (const SavedIssue& issue : report.issues) {
    if (issue.id == issue_id::kUsbPowerSaving && issue.camera >= 0) {
      usb.Take(issue.sn, PowerSavingFinding::FromDetails(issue.details));
    } else if (issue.id == issue_id::kUsbMemoryTooLow) {
      if (const std::optional<unsigned> megabytes = UsbfsMemoryFromDetails(issue.details)) {
        usbfs = std::to_string(*megabytes);
      }
    } else if ((issue.id == issue_id::kUsbNodeDenied || issue.id == issue_id::kUsbDeviceClaimed) &&
               issue.camera >= 0) {
      if (const std::optional<UsbAccessFinding> finding = UsbAccessFinding::FromDetails(issue.details)) {
        usb.Take(issue.sn, *finding);
      }
    } else if (issue.id == issue_id::kPowerNotMeasured && issue.camera >= 0) {
      unmeasured.insert(issue.camera);
    }
  }
  // A PC whose camera library could not be loaded: the replayed library says the same, and lists nothing.
  for (const SavedIssue& issue : report.issues) {
    if (issue.id == issue_id::kCameraLibraryMissing && !issue.is_internal && !issue.details.empty()) {
      root.append_child("camera_library").append_attribute("load_problem") = issue.details.c_str();
      break;
    }
  }
  if (!report.hardware_report.empty()) {
    pugi::xml_node hardware = root.append_child("hardware");
    hardware.append_attribute("report") = "hw_arch.xml";
    if (!usbfs.empty()) {
      hardware.append_child("usbfs").append_attribute("memory_mb") = usbfs.c_str();
    }
    if (!usb.empty()) {
      usb.AddTo(hardware);
    }
  }
  pugi::xml_document products;
  pugi::xml_node product_list = products.append_child("velmora_products");
  for (std::size_t i = 0; i < report.cameras.size(); ++i) {
    const SavedCamera& camera = report.cameras[i];
    const bool measured = unmeasured.count(static_cast<int>(i)) == 0;
    if (const std::string problem = AddCamera(root, camera, measured); !problem.empty()) {
      return "The report " + report_path + " cannot make a world: " + problem + ".";
    }
    // The server of the replayed world knows the cameras the customer's server knew, and no other.
    if (KnownToTheServer(camera)) {
      AddProduct(product_list, camera, static_cast<int>(i) + 1);
    }
  }
  if (!product_list.first_child()) {
    // The customer's server listed products, only none of these cameras; a list without any would read as
    // no product data at all. A product without features is no camera's.
    product_list.append_child("velmora_product").append_child("id").text() = 0;
  }
  std::string problem = OwnFolder(folder);
  if (problem.empty()) {
    problem = OwnFolder(folder + "/server");
  }
  if (!problem.empty()) {
    return "The world cannot be written into " + folder + ".\n" + problem;
  }
  const std::string offered_package = first.Param("api package_avail");
  // A PC that could not reach its update server replays with a server that has no lists to give.
  const bool offline = std::any_of(report.issues.begin(), report.issues.end(), [](const SavedIssue& issue) {
    return issue.id == issue_id::kServerUnreachable && !issue.is_internal;
  });
  std::vector<std::pair<std::string, std::string>> files = {
      {"scenario.xml", Document(scenario)},
      {"hw_arch.xml", report.hardware_report},
      {"README.txt", "Replay of " + report_path + "\n\n" + kReplayNotCarried},
  };
  if (!offline) {
    files.push_back({"server/products_info.xml", Document(products)});
    files.push_back({"server/software_info.xml", SoftwareList(package, offered_package)});
  }
  std::set<std::string> models;
  for (const SavedCamera& camera : report.cameras) {
    if (!offline && models.insert(camera.Param(prop::kModelName)).second) {
      for (auto& image : OfferedImages(camera)) {
        files.push_back(std::move(image));
      }
    }
  }
  for (const auto& [name, content] : files) {
    if (name == "hw_arch.xml" && content.empty()) {
      continue;
    }
    if (problem = WriteWorldFile(folder, name, content); !problem.empty()) {
      return problem;
    }
  }
  return {};
}

}  // namespace ostrel
