/*
 * Turns a Machine into the XML hardware report. WriteReport builds the whole document in memory,
 * section by section from the computer down to the buses, and touches the path only when it saves
 * at the end. The device tree is walked recursively: a PCI device writes its children and its USB
 * root hubs, and a hub writes its ports and any hubs behind them, each level extending the
 * location text handed down by its parent. An empty string means "not known" throughout, and
 * Property drops such values, so the helpers return "" where they have nothing to tell.
 */
#include "report_writer.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "util/ascii_text.h"
#include "util/xml_text.h"

namespace hwinfo {

namespace {

// The format must hold exactly one conversion for an unsigned 32-bit value; it is passed as a
// variable, so a mismatch may go unnoticed when compiling. "&DEV_%04X" with 0x1e3 gives
// "&DEV_01E3". Results are cut at 31 characters.
std::string Hex(const char* format, std::uint32_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Looks from the most exact match to the vaguest: the full 24-bit code, then class and subclass,
// then the base class alone. The USB controller types come first because they differ only in the
// last byte. 0x010802 is found as 0x0108, whereas 0x0c0340 matches neither switch and becomes
// "Serial bus controller". The result is never null.
const char* DeviceClass(std::uint32_t class_code) {
  switch (class_code) {
    case 0x0c0330:
      return "USB xHCI Controller";
    case 0x0c0320:
      return "USB EHCI Controller";
    case 0x0c0310:
      return "USB OHCI Controller";
    case 0x0c0300:
      return "USB UHCI Controller";
    default:
      break;
  }
  switch (class_code >> 8) {
    case 0x0604:
      return "PCI-to-PCI Bridge";
    case 0x0600:
      return "Host Bridge";
    case 0x0601:
      return "PCI-to-ISA Bridge";
    case 0x0300:
      return "VGA Display Controller";
    case 0x0200:
      return "Ethernet Controller";
    case 0x0280:
      return "Network Controller";
    case 0x0106:
      return "SATA Controller";
    case 0x0108:
      return "NVM Express Controller";
    case 0x0403:
      return "Audio Device";
    case 0x0480:
      return "Multimedia Device";
    default:
      break;
  }
  // Any other class by its base class, as pci.ids names them.
  static constexpr std::pair<std::uint32_t, const char*> kBaseClasses[] = {
      {0x00, "Unclassified device"},
      {0x01, "Mass storage controller"},
      {0x02, "Network controller"},
      {0x03, "Display controller"},
      {0x04, "Multimedia controller"},
      {0x05, "Memory controller"},
      {0x06, "Bridge"},
      {0x07, "Communication controller"},
      {0x08, "Generic system peripheral"},
      {0x09, "Input device controller"},
      {0x0a, "Docking station"},
      {0x0b, "Processor"},
      {0x0c, "Serial bus controller"},
      {0x0d, "Wireless controller"},
      {0x0e, "Intelligent controller"},
      {0x0f, "Satellite communications controller"},
      {0x10, "Encryption controller"},
      {0x11, "Signal processing controller"},
      {0x12, "Processing accelerators"},
      {0x13, "Non-Essential Instrumentation"},
      {0x40, "Coprocessor"},
      {0xff, "Unassigned class"}};
  for (const auto& [base, name] : kBaseClasses) {
    if (class_code >> 16 == base) {
      return name;
    }
  }
  // Reached for a base class outside the table, such as 0x20.
  return "PCI Device";
}

// PCI Express version of a link by its maximum speed.
std::string PcieVersion(const std::string& max_speed) {
  // atof reads the leading number and ignores the unit: "8.0 GT/s" gives 8 and thus "3.0", "2.5
  // GT/s" gives "1.0". Text without a number gives 0 and so "". The limits must run from high to
  // low, since the first one met decides.
  const double gts = std::atof(max_speed.c_str());
  return gts >= 64   ? "6.0"
         : gts >= 32 ? "5.0"
         : gts >= 16 ? "4.0"
         : gts >= 8  ? "3.0"
         : gts >= 5  ? "2.0"
         : gts > 0   ? "1.0"
                     : "";
}

// bcdUSB as the USB version a device supports on its current link ("2.10" -> "2.00").
std::string UsbVersion(const std::string& bcd) {
  // Only the number before the point counts, so "3.20" becomes "3.00" and "1.00" becomes "1.10".
  // Text without a number gives 0 and an empty version.
  const int major = std::atoi(bcd.c_str());
  return major >= 3 ? "3.00" : major == 2 ? "2.00" : major == 1 ? "1.10" : "";
}

// Compares text, not numbers, so the input must be spelled exactly like this. An unlisted speed
// such as "40000" is passed on as it is, and an empty one stays empty.
std::string UsbSpeed(const std::string& mbps) {
  if (mbps == "20000")
    return "SuperSpeed+ (20 Gbps)";
  if (mbps == "10000")
    return "SuperSpeed+ (10 Gbps)";
  if (mbps == "5000")
    return "SuperSpeed (5 Gbps)";
  if (mbps == "480")
    return "High-Speed (480 Mbps)";
  if (mbps == "12")
    return "Full-Speed (12 Mbps)";
  if (mbps == "1.5")
    return "Low-Speed (1.5 Mbps)";
  return mbps;
}

// Has no state of its own. The nodes are pugixml handles passed by value: appending through a copy
// changes the document, which must outlive them.
class Writer {
 public:
  // NodeName is appended at once and so comes before any property or sub-node the caller adds to
  // the returned node.
  pugi::xml_node Node(pugi::xml_node parent, const char* element, const std::string& title) {
    pugi::xml_node node = parent.append_child(element);
    // Names and strings come from devices and files (a USB product string, pci.ids): made XML text here, so
    // that the report stays well-formed whatever they hold.
    node.append_child("NodeName").text().set(ostrel::XmlText(title).c_str());
    return node;
  }

  // The order of calls is the order in the report. Only the value goes through XmlText; entry is
  // written as given, so it should stay a fixed text from the code.
  void Property(pugi::xml_node node, const char* entry, const std::string& value) {
    if (value.empty()) {
      return;  // a fact this machine does not tell is left out
    }
    pugi::xml_node property = node.append_child("Property");
    property.append_child("Entry").text().set(entry);
    property.append_child("Description").text().set(ostrel::XmlText(value).c_str());
  }

  // Writes one device and everything below it. With parent_location "PCIROOT(0)" and address
  // 0000:00:14.0 the location is "PCIROOT(0)#PCI(1400)", and its first root hub gets
  // "PCIROOT(0)#PCI(1400)#USBROOT(0)".
  void Pci(pugi::xml_node parent, const PciDevice& pci, const std::string& parent_location) {
    const std::string location = PciLocation(parent_location, pci.address);
    const std::string class_name = DeviceClass(pci.class_code);
    // A device pci.ids does not know reads as lspci shows it: its vendor's name (or id) and its id.
    const std::string name = !pci.name.empty() ? pci.name
                             : !pci.vendor_name.empty()
                                 ? pci.vendor_name + Hex(" Device %04x", pci.device)
                                 : Hex("Device %04x", pci.vendor) + Hex(":%04x", pci.device);
    pugi::xml_node node = Node(parent, "SubNode", name);
    // The form Windows uses, where SUBSYS holds the subsystem's device before its vendor. Vendor
    // 0x1234, device 0x5678, subsystem device 0x9abc of vendor 0x1234 and revision 1 give
    // PCI\VEN_1234&DEV_5678&SUBSYS_9ABC1234&REV_01.
    const std::string hardware_id = Hex("PCI\\VEN_%04X", pci.vendor) + Hex("&DEV_%04X", pci.device) +
                                    Hex("&SUBSYS_%04X", pci.subsystem_device) +
                                    Hex("%04X", pci.subsystem_vendor) + Hex("&REV_%02X", pci.revision);
    Property(node, "Device Name", name);
    Property(node, "Device Class", class_name);
    Property(node, "Hardware ID", hardware_id);
    // Two equal cards share a hardware ID; without a serial number the bus address keeps their
    // instance IDs apart.
    Property(node, "Device Instance ID",
             hardware_id + "\\" + (pci.serial.empty() ? ostrel::AsciiUpper(pci.address) : pci.serial));
    Property(node, "Location Path", location);
    Property(node, "Bus Address", pci.address);
    Property(node, "Serial Number", pci.serial);
    Property(node, "Version", PcieVersion(pci.max_speed));
    // Zero stands for an unknown width and becomes "", so that the entry is left out instead of
    // reading "0x". The payload sizes below work the same way.
    Property(node, "Maximum Link Width", pci.max_width > 0 ? std::to_string(pci.max_width) + "x" : "");
    Property(node, "Current Link Width",
             pci.current_width > 0 ? std::to_string(pci.current_width) + "x" : "");
    Property(node, "Maximum Link Speed", pci.max_speed);
    Property(node, "Current Link Speed", pci.current_speed);
    Property(node, "Maximum Payload Size", pci.payload > 0 ? std::to_string(pci.payload) + " bytes" : "");
    Property(node, "Maximum Payload Size Supported",
             pci.max_payload > 0 ? std::to_string(pci.max_payload) + " bytes" : "");
    Property(node, "Driver", pci.driver);
    Property(node, "Driver Version", pci.driver_version);
    // The device's own location is the parent location for its children, so a device behind two
    // bridges carries three #PCI parts.
    for (const PciDevice& child : pci.children) {
      Pci(node, child, location);
    }
    // Linux gives a controller one root hub per USB generation; each is a root of its own.
    for (std::size_t i = 0; i < pci.root_hubs.size(); ++i) {
      // The number is the position in root_hubs, so reordering that vector changes the location of
      // every USB device below.
      RootHub(node, pci.root_hubs[i], location + "#USBROOT(" + std::to_string(i) + ")");
    }
  }

  void RootHub(pugi::xml_node parent, const UsbDevice& hub, const std::string& location) {
    const std::string version = UsbVersion(hub.version);
    pugi::xml_node node = Node(parent, "SubNode", "USB Root Hub (USB " + version.substr(0, 3) + ")");
    Property(node, "Device Name", "USB Root Hub");
    // UsbVersion gives "3.00" for any major version from 3 up, so this one comparison also covers
    // 3.1 and 3.2 hubs.
    Property(node, "Hardware ID", version == "3.00" ? "USB\\ROOT_HUB30" : "USB\\ROOT_HUB20");
    Property(node, "USB Version Supported", version);
    Property(node, "Location Path", location);
    Ports(node, hub, location);
  }

  // One SubNode per port of the hub, titled "[PortN] : ..."; a device's facts sit in its port's node.
  void Ports(pugi::xml_node hub_node, const UsbDevice& hub, const std::string& hub_location) {
    // A child may sit on a port above the count the hub reports. With ports at 0 and a child on
    // port 3, three nodes are written; without this step the child would be missing.
    int ports = hub.ports;
    for (const UsbDevice& child : hub.children) {
      ports = std::max(ports, child.port);
    }
    for (int port = 1; port <= ports; ++port) {
      // Points into hub.children, or stays null for a free port. If two children had the same port
      // number, the later one would be shown.
      const UsbDevice* device = nullptr;
      for (const UsbDevice& child : hub.children) {
        if (child.port == port) {
          device = &child;
        }
      }
      const std::string prefix = "[Port" + std::to_string(port) + "] : ";
      if (device == nullptr) {
        Node(hub_node, "SubNode", prefix + "No Device Connected");
        // A free port has a title and no properties; going on here also keeps the null pointer
        // from being used below.
        continue;
      }
      const std::string version = UsbVersion(device->version);
      // A hub is titled by its USB version, for instance "USB 2.0 Hub", even when it has a product
      // string; that string still appears as its "Device Name".
      const std::string name = device->hub               ? "USB " + version.substr(0, 3) + " Hub"
                               : device->product.empty() ? "USB Device"
                                                         : device->product;
      const std::string location = hub_location + "#USB(" + std::to_string(port) + ")";
      pugi::xml_node node = Node(hub_node, "SubNode", prefix + name);
      const std::string hardware_id = "USB\\VID_" + ostrel::AsciiUpper(device->vendor_id) + "&PID_" +
                                      ostrel::AsciiUpper(device->product_id);
      Property(node, "Device Name", device->product.empty() ? name : device->product);
      Property(node, "Manufacturer", device->manufacturer);
      Property(node, "Hardware ID", hardware_id);
      // Without a serial number the entry is left out, as there is no bus address to fall back on
      // as for PCI devices.
      Property(node, "Device Instance ID", device->serial.empty() ? "" : hardware_id + "\\" + device->serial);
      Property(node, "Serial Number", device->serial);
      Property(node, "USB Version Supported", version);
      Property(node, "Current Speed", UsbSpeed(device->speed));
      Property(node, "Location Path", location);
      if (device->hub) {
        // Ports behind this hub extend its location: port 2 of a hub on port 1 ends in
        // "#USB(1)#USB(2)".
        Ports(node, *device, location);
      }
    }
  }
};

}  // namespace

std::string PciLocation(const std::string& parent, const std::string& address) {
  // 0000:00:14.0 -> device 14, function 0 -> PCI(1400)
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  // The fields are hexadecimal. Those sscanf does not reach keep their 0, so an unreadable address
  // ends in "#PCI(0000)".
  std::sscanf(address.c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function);
  char part[32];
  std::snprintf(part, sizeof part, "#PCI(%02X%02X)", device, function);
  // The brackets around the choice matter: without them the device part would be added only to a
  // given parent. The domain serves as root number only when the parent is empty; WriteReport
  // passes its own numbering instead.
  return (parent.empty() ? "PCIROOT(" + std::to_string(domain) + ")" : parent) + part;
}

// Returns false when the document cannot be saved. Facts missing from the machine are no failure;
// they only make the report shorter.
bool WriteReport(const Machine& machine, const std::string& path) {
  Writer writer;
  pugi::xml_document document;
  // Nodes are saved in the order they were appended, and XML wants the declaration before the root
  // element.
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = document.append_child("HWINFO");
  pugi::xml_node computer =
      writer.Node(root, "COMPUTER", machine.hostname.empty() ? "Computer" : machine.hostname);
  // The empty case is handled here because "Linux " alone would not count as empty in Property.
  writer.Property(computer, "Operating System", machine.kernel.empty() ? "" : "Linux " + machine.kernel);

  pugi::xml_node cpu = writer.Node(computer, "CPU", "Central Processor(s)");
  writer.Property(cpu, "Number Of Logical Processors",
                  machine.cpu_threads > 0 ? std::to_string(machine.cpu_threads) : "");
  // Works on a copy, as the untouched brand text is written further down. "Acme(R) X1(TM) CPU @
  // 3.20GHz" becomes "Acme X1".
  std::string processor = machine.cpu_brand;
  for (const char* noise : {"(R)", "(TM)", "(tm)"}) {
    // Searches again from the start after each removal, so repeated marks go as well.
    for (std::size_t at = processor.find(noise); at != std::string::npos; at = processor.find(noise)) {
      processor.erase(at, std::string(noise).size());
    }
  }
  if (const std::size_t at = processor.find(" CPU @"); at != std::string::npos) {
    processor.erase(at);
  }
  pugi::xml_node package = writer.Node(cpu, "SubNode", processor.empty() ? "Processor" : processor);
  writer.Property(package, "Processor Name", processor);
  // Starts as an empty text, so an unknown frequency is left out of the report.
  char frequency[32] = "";
  if (machine.cpu_mhz > 0) {
    std::snprintf(frequency, sizeof frequency, "%.1f MHz", machine.cpu_mhz);
  }
  writer.Property(package, "Original Processor Frequency", frequency);
  writer.Property(package, "CPU Vendor", machine.cpu_vendor);
  writer.Property(package, "CPU Brand Name", machine.cpu_brand);

  pugi::xml_node board = writer.Node(computer, "MOBO", "Motherboard");
  writer.Property(board, "Motherboard Model", machine.board_model);
  writer.Property(board, "Motherboard Manufacturer", machine.board_vendor);

  pugi::xml_node memory = writer.Node(computer, "MEMORY", "Memory");
  // Whole-number division drops the rest: 16303428 kB gives 15921 MBytes.
  writer.Property(memory, "Total Memory Size",
                  machine.memory_kb > 0 ? std::to_string(machine.memory_kb / 1024) + " MBytes" : "");

  pugi::xml_node bus_section = writer.Node(computer, "BUS", "Bus");
  pugi::xml_node bus = writer.Node(bus_section, "SubNode", "Bus");
  writer.Property(bus, "Bus Type", "PCI Express");
  // Each root bus has a number of its own, in the order of domain and bus: PCs with several root buses (two
  // sockets, say) would otherwise give devices on different buses the same location.
  std::vector<std::string> root_buses;
  // Collects the distinct domain and bus pairs of the top-level devices. Devices behind bridges
  // sit in children and take their location from their parent, so their buses get no number here.
  for (const PciDevice& pci : machine.pci) {
    const std::string root_bus = pci.address.substr(0, 7);  // "0000:16"
    if (std::find(root_buses.begin(), root_buses.end(), root_bus) == root_buses.end()) {
      root_buses.push_back(root_bus);
    }
  }
  // Has to come before the numbers are read off as positions. Sorting as text gives numeric order
  // as long as the addresses are lower-case hexadecimal of fixed width: 0000:00, 0000:16 and
  // 0000:64 become roots 0, 1 and 2.
  std::sort(root_buses.begin(), root_buses.end());
  for (const PciDevice& pci : machine.pci) {
    // The search cannot miss, since the loop above added the key of every one of these devices.
    // They are written in the order of machine.pci; only the numbers follow the sorting.
    const auto index =
        std::find(root_buses.begin(), root_buses.end(), pci.address.substr(0, 7)) - root_buses.begin();
    writer.Pci(bus, pci, "PCIROOT(" + std::to_string(index) + ")");
  }
  return document.save_file(path.c_str(), "  ", pugi::format_default, pugi::encoding_utf8);
}

}  // namespace hwinfo
