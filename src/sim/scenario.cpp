#include "sim/scenario.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

#include "inventory/camera_family.h"
#include "util/error.h"
#include "util/fixed_text.h"

namespace ostrel::sim {

namespace fs = std::filesystem;

// The fallback stands in for a missing attribute only; one that is present but empty returns the
// empty text.
std::string HostNode::Attr(const std::string& name, const std::string& fallback) const {
  const auto it = attributes.find(name);
  return it == attributes.end() ? fallback : it->second;
}

// Returns the first parameter of that name, so a later duplicate is ignored. The pointer goes into
// params and lasts only until that vector changes.
const SimParam* SimCamera::FindParam(const std::string& name) const {
  for (const SimParam& param : params) {
    if (param.name == name) {
      return &param;
    }
  }
  return nullptr;
}

// Gives text only for a string parameter that reads without error. A missing, integer or failing
// parameter looks the same as an empty one, so a camera whose device_sn has an error status cannot
// be matched by serial number.
std::string SimCamera::Text(const std::string& name) const {
  const SimParam* param = FindParam(name);
  return param != nullptr && !param->is_int && param->status == 0 ? param->text : std::string();
}

namespace {

// The calls a scenario may inject errors into.
constexpr const char* kCallNames[] = {"veGetNumberDevices", "veGetDeviceInfo",    "veGetDeviceInfoString",
                                      "veOpenDeviceBy",     "veOpenDevice",       "veCloseDevice",
                                      "veGetParamString",   "veSetParamString",   "veGetParamInt",
                                      "veSetParamInt",      "veStartAcquisition", "veStopAcquisition",
                                      "veGetImage"};

// Reads one scenario file and reports every problem with the file, line and element.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  Scenario Load() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
      throw Error(Format("Scenario %s: the file cannot be read", file_.c_str()));
    }
    std::ostringstream content;
    content << in.rdbuf();
    text_ = content.str();
    const pugi::xml_parse_result parsed = document_.load_buffer(text_.data(), text_.size());
    if (!parsed) {
      throw Error(Format("Scenario %s line %d: not well-formed XML (%s)", file_.c_str(),
                         LineOf(parsed.offset), parsed.description()));
    }
    const pugi::xml_node root = document_.document_element();
    if (std::string(root.name()) != "ostrel_scenario") {
      Fail(root, Format("the document element is <%s>, not <ostrel_scenario>", root.name()));
    }
    Attributes(root, {});

    Scenario scenario;
    scenario.file = fs::absolute(file_).lexically_normal().string();
    scenario.folder = fs::path(scenario.file).parent_path().string();
    for (const pugi::xml_node node : Elements(root)) {
      const std::string name = node.name();
      if (name == "registry") {
        Attributes(node, {"key", "value"});
        scenario.registry.push_back({Required(node, "key"), Required(node, "value"), node.text().get()});
      } else if (name == "hardware") {
        ReadHardware(node, scenario);
      } else if (name == "camera_library") {
        for (const pugi::xml_node error : Elements(node, {"error"})) {
          ReadError(error, scenario.library_errors);
        }
        Attributes(node, {"load_problem"});
        scenario.library_load_problem = node.attribute("load_problem").value();
      } else if (name == "camera") {
        scenario.cameras.push_back(ReadCamera(node));
        scenario.cameras.back().uid = static_cast<std::uint32_t>(scenario.cameras.size());
      } else if (name == "update_server") {
        Attributes(node, {"root"});
        scenario.server_root = ResolvePath(node, Required(node, "root"), true);
      } else if (name == "process") {
        Attributes(node, {"name"});
        NoElements(node);
        scenario.processes.push_back(Required(node, "name"));
      } else if (name == "replay") {
        Attributes(node, {"report"});
        NoElements(node);
        scenario.replay_of = Required(node, "report");
      } else if (name == "usb_recording") {
        Attributes(node, {"file"});
        NoElements(node);
        scenario.usb_recording = ResolvePath(node, Required(node, "file"), false);
      } else {
        Unknown(node);
      }
    }
    CheckCameraReferences(scenario);
    PlaceUsbCameras(&scenario);
    return scenario;
  }

 private:
  int LineOf(std::ptrdiff_t offset) const {
    const auto end =
        text_.begin() + std::clamp<std::ptrdiff_t>(offset, 0, static_cast<std::ptrdiff_t>(text_.size()));
    return 1 + static_cast<int>(std::count(text_.begin(), end, '\n'));
  }

  // Throws in every case. The noreturn mark lets callers use it in a branch without a return after
  // it.
  [[noreturn]] void Fail(const pugi::xml_node& node, const std::string& problem) const {
    throw Error(Format("Scenario %s line %d: <%s>: %s", file_.c_str(), LineOf(node.offset_debug()),
                       node.name(), problem.c_str()));
  }

  [[noreturn]] void Unknown(const pugi::xml_node& node) const {
    throw Error(Format("Scenario %s line %d: unknown element <%s> in <%s>", file_.c_str(),
                       LineOf(node.offset_debug()), node.name(), node.parent().name()));
  }

  // The child elements; with `allowed`, any other child element is an error.
  std::vector<pugi::xml_node> Elements(const pugi::xml_node& node,
                                       std::initializer_list<const char*> allowed = {}) const {
    std::vector<pugi::xml_node> elements;
    for (const pugi::xml_node child : node.children()) {
      // Text and comments between elements are skipped, so they do not count as unknown children.
      if (child.type() != pugi::node_element) {
        continue;
      }
      // The names are compared as std::string because comparing two char pointers would compare
      // addresses.
      if (allowed.size() > 0 && std::none_of(allowed.begin(), allowed.end(),
                                             [&](const char* a) { return child.name() == std::string(a); })) {
        Unknown(child);
      }
      elements.push_back(child);
    }
    return elements;
  }

  // For elements that may hold text or attributes but no children; the first child element is
  // reported by name.
  void NoElements(const pugi::xml_node& node) const {
    for (const pugi::xml_node child : node.children()) {
      if (child.type() == pugi::node_element) {
        Unknown(child);
      }
    }
  }

  // Checks names only. Values are checked where they are read, and a missing attribute is left to
  // Required or a fallback.
  void Attributes(const pugi::xml_node& node, std::initializer_list<const char*> allowed) const {
    for (const pugi::xml_attribute attribute : node.attributes()) {
      if (std::none_of(allowed.begin(), allowed.end(),
                       [&](const char* a) { return attribute.name() == std::string(a); })) {
        Fail(node, Format("unknown attribute %s", attribute.name()));
      }
    }
  }

  // Fails only when the attribute is absent; an empty value passes, so callers that need text have
  // to test for it.
  std::string Required(const pugi::xml_node& node, const char* attribute) const {
    const pugi::xml_attribute found = node.attribute(attribute);
    if (!found) {
      Fail(node, Format("the attribute %s is missing", attribute));
    }
    return found.value();
  }

  // Reads a decimal number with both limits included.
  std::int64_t Number(const pugi::xml_node& node, const char* what, const std::string& text, std::int64_t min,
                      std::int64_t max) const {
    std::int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // from_chars stops at the first character that does not fit, so comparing end with last
    // refuses "12ab". It takes no leading blank or plus sign, and a number too large for 64 bits
    // comes back as an error.
    if (text.empty() || error != std::errc() || end != last || value < min || value > max) {
      Fail(node, Format("%s has the impossible value \"%s\" (a whole number from %lld to %lld)", what,
                        text.c_str(), static_cast<long long>(min), static_cast<long long>(max)));
    }
    return value;
  }

  // Hexadecimal digits, with or without "0x", up to max.
  std::uint32_t HexNumber(const pugi::xml_node& node, const char* what, const std::string& text,
                          std::uint32_t max) const {
    // Only a lower-case "0x" is removed. With "0X1F" the parser stops at the X and the value is
    // refused, and "0x" alone leaves no digits and fails too.
    const std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : text;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > max) {
      Fail(node,
           Format("%s has the impossible value \"%s\" (hexadecimal, at most 0x%X)", what, text.c_str(), max));
    }
    return value;
  }

  // The fallback applies when the attribute is absent and is not checked against the limits; an
  // attribute that is present but empty fails. Some callers drop the result and use this for the
  // range check alone.
  std::int64_t NumberAttr(const pugi::xml_node& node, const char* attribute, std::int64_t fallback,
                          std::int64_t min, std::int64_t max) const {
    const pugi::xml_attribute found = node.attribute(attribute);
    return found ? Number(node, Format("the attribute %s", attribute).c_str(), found.value(), min, max)
                 : fallback;
  }

  std::string ResolvePath(const pugi::xml_node& node, const std::string& relative, bool folder) const {
    // Paths are relative to the scenario file's folder, not the working directory. An absolute
    // path replaces that folder, as the path operator / works that way.
    const fs::path path = (fs::path(file_).parent_path() / relative).lexically_normal();
    // With an error code the checks return false for a missing or unreadable path instead of
    // throwing, so the failure is reported with its line.
    std::error_code error;
    const bool exists = folder ? fs::is_directory(path, error) : fs::is_regular_file(path, error);
    if (!exists) {
      Fail(node, Format("the %s %s does not exist", folder ? "folder" : "file", path.string().c_str()));
    }
    return fs::absolute(path).string();
  }

  // Adds one call and its status to the given map, which is either the library's or one camera's.
  // A second entry for the same call replaces the first.
  void ReadError(const pugi::xml_node& node, std::map<std::string, int>& errors) const {
    Attributes(node, {"call", "status"});
    const std::string call = Required(node, "call");
    if (std::none_of(std::begin(kCallNames), std::end(kCallNames),
                     [&](const char* c) { return call == c; })) {
      Fail(node, Format("\"%s\" is not a camera library call", call.c_str()));
    }
    // The status starts at 1 because 0 stands for success and would inject nothing.
    errors[call] =
        static_cast<int>(Number(node, "the attribute status", Required(node, "status"), 1, 0x7fffffff));
  }

  SimCamera ReadCamera(const pugi::xml_node& node) const {
    Attributes(node, {});
    SimCamera camera;
    for (const pugi::xml_node child :
         Elements(node, {"param", "defects", "open", "error", "stream", "fx3", "fpga_reload"})) {
      const std::string name = child.name();
      if (name == "param") {
        camera.params.push_back(ReadParam(child));
      } else if (name == "defects") {
        Attributes(child, {"pixels", "columns", "rows"});
        camera.has_defects = true;
        camera.defects[0] = static_cast<std::uint32_t>(NumberAttr(child, "pixels", 0, 0, 0x7fffffff));
        camera.defects[1] = static_cast<std::uint32_t>(NumberAttr(child, "columns", 0, 0, 0x7fffffff));
        camera.defects[2] = static_cast<std::uint32_t>(NumberAttr(child, "rows", 0, 0, 0x7fffffff));
      } else if (name == "open") {
        Attributes(child, {"status"});
        camera.open_status = static_cast<int>(NumberAttr(child, "status", 0, 0, 0x7fffffff));
      } else if (name == "error") {
        ReadError(child, camera.call_errors);
      } else if (name == "fx3") {
        camera.fx3 = ReadFx3(child, ModelOf(node));
      } else if (name == "fpga_reload") {
        Attributes(child, {"away_ms"});
        camera.fpga_reload_away_ms =
            static_cast<std::uint32_t>(NumberAttr(child, "away_ms", 3000, 1, 600000));
      } else {
        camera.stream = ReadStream(child);
      }
    }
    return camera;
  }

  SimParam ReadParam(const pugi::xml_node& node) const {
    Attributes(node, {"name", "type", "status"});
    NoElements(node);  // a parameter holds text only
    SimParam param;
    param.name = Required(node, "name");
    if (param.name.empty()) {
      Fail(node, "the attribute name is empty");
    }
    // A parameter without a type is a string.
    const std::string type = node.attribute("type") ? node.attribute("type").value() : "string";
    if (type != "string" && type != "int") {
      Fail(node, Format("the attribute type has the impossible value \"%s\" (string or int)", type.c_str()));
    }
    param.is_int = type == "int";
    param.status = static_cast<int>(NumberAttr(node, "status", 0, 0, 0x7fffffff));
    param.text = node.text().get();
    // The value is parsed only when the read is to succeed, so a failing integer parameter may
    // have empty text.
    if (param.is_int && param.status == 0) {
      param.value = Number(node, Format("the value of %s", param.name.c_str()).c_str(), param.text, INT32_MIN,
                           INT32_MAX);
    }
    return param;
  }

  // The model name a camera element gives its camera, wherever its parameter stands.
  static std::string ModelOf(const pugi::xml_node& camera) {
    for (const pugi::xml_node param : camera.children("param")) {
      if (std::string_view(param.attribute("name").value()) == "device_name") {
        return param.text().as_string();
      }
    }
    return std::string();
  }

  SimFx3 ReadFx3(const pugi::xml_node& node, const std::string& model) const {
    Attributes(node, {"generation", "speed", "driver", "flash_kb", "mcu", "boot", "mcu_version",
                      "supply_reading", "current_reading", "c51_loader", "version", "fpga_register"});
    SimFx3 fx3;
    fx3.fpga_register = static_cast<std::uint8_t>(NumberAttr(node, "fpga_register", 12, 0, 127));
    if (const pugi::xml_attribute version = node.attribute("version")) {
      // "major.minor" as the camera shows it: two bytes in the digits of its family.
      const VersionDigits digits = ControllerVersionDigits(model);
      fx3.fw_version = ParseVersionWord(version.value(), digits);
      if (!fx3.fw_version) {
        Fail(node, Format("the attribute version has the impossible value \"%s\" (like %s)", version.value(),
                          digits == VersionDigits::kDecimal ? "2.25, in decimal digits as this model shows it"
                                                            : "4.12, in hexadecimal digits"));
      }
    }
    const std::string generation =
        node.attribute("generation") ? node.attribute("generation").value() : "late";
    if (generation == "early") {
      fx3.generation = SimFx3::Generation::kEarly;
    } else if (generation == "middle") {
      fx3.generation = SimFx3::Generation::kMiddle;
    } else if (generation != "late") {
      Fail(node, Format("the attribute generation has the impossible value \"%s\" (early, middle or late)",
                        generation.c_str()));
    }
    const std::string speed = node.attribute("speed") ? node.attribute("speed").value() : "super";
    if (speed != "super" && speed != "high") {
      Fail(node,
           Format("the attribute speed has the impossible value \"%s\" (super or high)", speed.c_str()));
    }
    fx3.high_speed = speed == "high";
    const std::string driver = node.attribute("driver") ? node.attribute("driver").value() : "camera";
    if (driver != "camera" && driver != "controller") {
      Fail(node, Format("the attribute driver has the impossible value \"%s\" (camera or controller)",
                        driver.c_str()));
    }
    fx3.controller_driver = driver == "controller";
    fx3.flash_size = static_cast<std::uint32_t>(NumberAttr(node, "flash_kb", 8192, 64, 65536)) * 1024;
    const std::string mcu = node.attribute("mcu") ? node.attribute("mcu").value() : "none";
    if (mcu == "stm32") {
      fx3.mcu = SimFx3::Mcu::kStm32;
    } else if (mcu == "c8051") {
      fx3.mcu = SimFx3::Mcu::kC8051;
    } else if (mcu != "none") {
      Fail(node,
           Format("the attribute mcu has the impossible value \"%s\" (none, stm32 or c8051)", mcu.c_str()));
    }
    const std::string boot = node.attribute("boot") ? node.attribute("boot").value() : "flash";
    if (boot != "flash" && boot != "loader") {
      Fail(node,
           Format("the attribute boot has the impossible value \"%s\" (flash or loader)", boot.c_str()));
    }
    fx3.boot_signature = boot == "flash";
    fx3.mcu_version = static_cast<std::uint16_t>(NumberAttr(node, "mcu_version", 0x0102, 0, 0xFFFF));
    fx3.supply_reading = static_cast<std::uint16_t>(NumberAttr(node, "supply_reading", 2048, 0, 4095));
    fx3.current_reading = static_cast<std::uint16_t>(NumberAttr(node, "current_reading", 1024, 0, 4095));
    const std::string loader = node.attribute("c51_loader") ? node.attribute("c51_loader").value() : "new";
    if (loader != "new" && loader != "old") {
      Fail(node,
           Format("the attribute c51_loader has the impossible value \"%s\" (new or old)", loader.c_str()));
    }
    fx3.c51_new_loader = loader == "new";
    for (const pugi::xml_node child : Elements(node, {"fault", "register", "flash"})) {
      if (std::string(child.name()) == "flash") {
        Attributes(child, {"address", "bytes"});
        const auto address = static_cast<std::uint32_t>(
            HexNumber(child, "the attribute address", Required(child, "address"), fx3.flash_size - 1));
        const std::string bytes = Required(child, "bytes");
        if (bytes.size() % 2 != 0 || address + bytes.size() / 2 > fx3.flash_size) {
          Fail(child, "the attribute bytes must hold pairs of hexadecimal digits that fit into the flash");
        }
        std::vector<std::uint8_t>& contents = fx3.flash_contents[address];
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
          contents.push_back(
              static_cast<std::uint8_t>(HexNumber(child, "the attribute bytes", bytes.substr(i, 2), 0xFF)));
        }
        continue;
      }
      if (std::string(child.name()) == "register") {
        Attributes(child, {"address", "value"});
        const auto address = static_cast<std::uint8_t>(
            Number(child, "the attribute address", Required(child, "address"), 0, 127));
        fx3.registers[address] = static_cast<std::uint16_t>(
            Number(child, "the attribute value", Required(child, "value"), 0, 0xFFFF));
        continue;
      }
      Attributes(child, {"kind", "count", "wait"});
      Fx3FaultSpec fault;
      const std::string kind = Required(child, "kind");
      if (!ParseFx3Fault(kind, &fault.kind)) {
        Fail(child, Format("the attribute kind has the impossible value \"%s\"", kind.c_str()));
      }
      fault.count = static_cast<int>(NumberAttr(child, "count", 1, 1, 1000));
      fault.wait = static_cast<std::uint16_t>(NumberAttr(child, "wait", 0, 0, 65535));
      fx3.faults.push_back(fault);
    }
    return fx3;
  }

  // Reads the frame rate and the events, then puts the events in the order of their after value.
  SimStream ReadStream(const pugi::xml_node& node) const {
    Attributes(node, {"rate"});
    SimStream stream;
    stream.rate = static_cast<std::uint32_t>(NumberAttr(node, "rate", 100, 1, 100000));
    for (const pugi::xml_node child : Elements(node, {"gap", "restart", "timeout"})) {
      StreamEvent event;
      const std::string name = child.name();
      if (name == "gap") {
        // Only a gap has lost frames to state; on a restart or timeout the attribute lost is
        // refused as unknown.
        Attributes(child, {"after", "lost"});
        event.kind = StreamEvent::Kind::kGap;
        event.lost = static_cast<std::uint32_t>(
            Number(child, "the attribute lost", Required(child, "lost"), 1, 1000000));
      } else {
        Attributes(child, {"after"});
        event.kind = name == "restart" ? StreamEvent::Kind::kRestart : StreamEvent::Kind::kTimeout;
      }
      event.after = static_cast<std::uint32_t>(
          Number(child, "the attribute after", Required(child, "after"), 0, 100000000));
      stream.events.push_back(event);
    }
    // The stable sort keeps file order for equal values: gap at 50, restart at 50, timeout at 10
    // becomes timeout, gap, restart.
    std::stable_sort(stream.events.begin(), stream.events.end(),
                     [](const StreamEvent& a, const StreamEvent& b) { return a.after < b.after; });
    return stream;
  }

  void ReadHardware(const pugi::xml_node& node, Scenario& scenario) const {
    Attributes(node, {"report"});
    if (scenario.host || !scenario.hardware_report.empty()) {
      Fail(node, "the hardware is given twice");
    }
    if (node.attribute("report")) {
      scenario.hardware_report = ResolvePath(node, node.attribute("report").value(), false);
      // A replayed report may come with the host's USB facts for the sysfs tree (a replayed world's host
      // setup); the hardware report stays the replayed one.
      if (!node.first_child()) {
        return;
      }
    }
    SimHost host;
    for (const pugi::xml_node child : Elements(node, {"cpu", "board", "ram", "kernel", "usbfs", "pci"})) {
      const std::string name = child.name();
      if (name == "cpu") {
        Attributes(child, {"vendor", "brand", "mhz", "cores"});
        host.cpu_vendor = child.attribute("vendor").as_string(host.cpu_vendor.c_str());
        host.cpu_brand = child.attribute("brand").as_string(host.cpu_brand.c_str());
        host.cpu_mhz = static_cast<std::uint32_t>(NumberAttr(child, "mhz", host.cpu_mhz, 1, 100000));
        host.cpu_cores = static_cast<std::uint32_t>(NumberAttr(child, "cores", host.cpu_cores, 1, 1024));
      } else if (name == "board") {
        Attributes(child, {"vendor", "model"});
        host.board_vendor = child.attribute("vendor").as_string(host.board_vendor.c_str());
        host.board_model = child.attribute("model").as_string(host.board_model.c_str());
      } else if (name == "ram") {
        Attributes(child, {"mb"});
        host.ram_mb = static_cast<std::uint64_t>(NumberAttr(child, "mb", 16384, 1, INT64_C(1) << 40));
      } else if (name == "kernel") {
        Attributes(child, {"release"});
        host.kernel = Required(child, "release");
      } else if (name == "usbfs") {
        Attributes(child, {"memory_mb"});
        host.usbfs_memory_mb = NumberAttr(child, "memory_mb", 16, 0, 1 << 20);
      } else {
        host.pci.push_back(ReadPci(child));
      }
    }
    scenario.host = std::move(host);
  }

  // Keeps the attributes as text under their names. The callers check the values first, so whoever
  // reads the node later gets checked text.
  std::map<std::string, std::string> AllAttributes(const pugi::xml_node& node) const {
    std::map<std::string, std::string> attributes;
    for (const pugi::xml_attribute attribute : node.attributes()) {
      attributes[attribute.name()] = attribute.value();
    }
    return attributes;
  }

  // Wants exactly the given number of digits and no prefix: for four digits "8086" passes, while
  // "0x86" fails on the x. A missing attribute passes.
  void CheckHex(const pugi::xml_node& node, const char* attribute, std::size_t digits) const {
    const pugi::xml_attribute found = node.attribute(attribute);
    if (!found) {
      return;
    }
    const std::string text = found.value();
    if (text.size() != digits || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      Fail(node, Format("the attribute %s has the impossible value \"%s\" (%zu hexadecimal digits)",
                        attribute, text.c_str(), digits));
    }
  }

  // Reads one PCI device and, through recursion, the devices and USB buses below it.
  HostNode ReadPci(const pugi::xml_node& node) const {
    Attributes(node, {"address", "vendor", "device", "class", "name", "driver", "driver_version", "speed",
                      "width", "max_speed", "max_width", "payload", "max_payload", "camera"});
    HostNode pci;
    pci.kind = HostNode::Kind::kPci;
    const std::string address = Required(node, "address");
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    char tail = 0;
    // The last %c catches text after the function number: it would make the count 5 instead of 4.
    // The length check is needed as well because %4x also takes fewer digits, so "0:0:14.0" would
    // otherwise pass.
    if (std::sscanf(address.c_str(), "%4x:%2x:%2x.%1x%c", &domain, &bus, &device, &function, &tail) != 4 ||
        address.size() != 12) {
      Fail(node, Format("the attribute address has the impossible value \"%s\" (like 0000:00:14.0)",
                        address.c_str()));
    }
    CheckHex(node, "vendor", 4);
    CheckHex(node, "device", 4);
    CheckHex(node, "class", 6);
    // Called for the range check only. The value itself is kept as text with the other attributes.
    NumberAttr(node, "width", 1, 1, 32);
    NumberAttr(node, "max_width", 1, 1, 32);
    for (const char* payload : {"payload", "max_payload"}) {
      const std::int64_t bytes = NumberAttr(node, payload, 128, 128, 4096);
      // A power of two shares no bit with the number below it: 256 & 255 is 0, but 384 & 383 is
      // 256, so 384 is refused.
      if ((bytes & (bytes - 1)) != 0) {
        Fail(node, Format("the attribute %s must be a power of two from 128 to 4096", payload));
      }
    }
    pci.attributes = AllAttributes(node);
    for (const pugi::xml_node child : Elements(node, {"pci", "usb"})) {
      // A usb element directly below a PCI device is a bus; hubs and devices can appear only below
      // that.
      pci.children.push_back(std::string(child.name()) == "pci" ? ReadPci(child)
                                                                : ReadUsb(child, HostNode::Kind::kUsbBus));
    }
    return pci;
  }

  HostNode ReadUsb(const pugi::xml_node& node, HostNode::Kind kind) const {
    HostNode usb;
    usb.kind = kind;
    if (kind == HostNode::Kind::kUsbBus) {
      Attributes(node, {"bus", "speed", "version"});
      NumberAttr(node, "bus", 1, 1, 127);
      Required(node, "bus");
    } else {
      Attributes(node, {"port", "camera", "vendor", "product", "name", "manufacturer", "serial", "speed",
                        "version", "ports", "autosuspend", "lpm", "access", "claimed_by", "pid", "devnum"});
      Number(node, "the attribute port", Required(node, "port"), 1, 15);
      NumberAttr(node, "devnum", 2, 2, 127);
      CheckHex(node, "vendor", 4);
      CheckHex(node, "product", 4);
      NumberAttr(node, "ports", 4, 1, 15);
    }
    const pugi::xml_attribute speed = node.attribute("speed");
    if (speed && std::string(speed.value()) != "1.5" && std::string(speed.value()) != "12" &&
        std::string(speed.value()) != "480" && std::string(speed.value()) != "5000" &&
        std::string(speed.value()) != "10000") {
      Fail(node, Format("the attribute speed has the impossible value \"%s\" (1.5, 12, 480, 5000 or 10000)",
                        speed.value()));
    }
    for (const char* flag : {"autosuspend", "lpm"}) {
      const pugi::xml_attribute value = node.attribute(flag);
      if (value && std::string(value.value()) != "on" && std::string(value.value()) != "off") {
        Fail(node,
             Format("the attribute %s has the impossible value \"%s\" (on or off)", flag, value.value()));
      }
    }
    if (const pugi::xml_attribute access = node.attribute("access");
        access && std::string(access.value()) != "denied") {
      Fail(node, Format("the attribute access has the impossible value \"%s\" (denied)", access.value()));
    }
    if (node.attribute("claimed_by")) {
      NumberAttr(node, "pid", 1, 1, 4194304);
      Required(node, "pid");
      const std::string name = node.attribute("claimed_by").value();
      if (name.empty() || name.size() > 15 || name.find_first_of("/\n") != std::string::npos) {
        Fail(node, "the attribute claimed_by must be a process name of 1 to 15 characters");
      }
    }
    usb.attributes = AllAttributes(node);
    if (kind == HostNode::Kind::kUsbDevice) {
      NoElements(node);
      return usb;
    }
    for (const pugi::xml_node child : Elements(node, {"hub", "device"})) {
      usb.children.push_back(ReadUsb(
          child, std::string(child.name()) == "hub" ? HostNode::Kind::kUsbHub : HostNode::Kind::kUsbDevice));
    }
    if (kind == HostNode::Kind::kUsbBus) {
      std::set<std::string> numbers;
      const auto unique = [&](const auto& self, const pugi::xml_node& below) -> void {
        for (const pugi::xml_node child : Elements(below, {"hub", "device"})) {
          if (child.attribute("devnum") && !numbers.insert(child.attribute("devnum").value()).second) {
            Fail(child, Format("the device number %s is given twice on bus %s",
                               child.attribute("devnum").value(), node.attribute("bus").value()));
          }
          self(self, child);
        }
      };
      unique(unique, node);
    }
    return usb;
  }

  // Every camera attribute of the host topology names the serial number of a scenario camera.
  void CheckCameraReferences(const Scenario& scenario) const {
    // With a report or no hardware at all there is no tree that could refer to a camera.
    if (!scenario.host) {
      return;
    }
    // Walks the XML and not the finished HostNode tree, because Fail needs the XML node to give
    // the line. The list of pending nodes takes the place of recursion.
    std::vector<pugi::xml_node> pending{document_.document_element().child("hardware")};
    while (!pending.empty()) {
      const pugi::xml_node node = pending.back();
      pending.pop_back();
      if (const pugi::xml_attribute camera = node.attribute("camera")) {
        // Text returns the serial number only for a string parameter without an error status, so a
        // camera lacking one does not count as known.
        const bool known =
            std::any_of(scenario.cameras.begin(), scenario.cameras.end(),
                        [&](const SimCamera& c) { return c.Text("device_sn") == camera.value(); });
        if (!known) {
          Fail(node, Format("no camera has the serial number \"%s\" (param device_sn)", camera.value()));
        }
      }
      for (const pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element) {
          pending.push_back(child);
        }
      }
    }
  }

  // Each camera on the generated USB topology learns its position (the kernel's name, 2-1.3) and whether
  // this user may open it there.
  static void PlaceUsbCameras(Scenario* scenario) {
    if (!scenario->host) {
      return;
    }
    // A lambda cannot call itself by name, so it is passed to itself as the first argument.
    const auto place = [&](const auto& self, const HostNode& node, const std::string& bus,
                           const std::string& parent) -> void {
      // Adds the port to the parent's path: on bus 2, a hub at port 1 has "1", a device at its
      // port 3 has "1.3", and the position becomes "2-1.3".
      const std::string devpath = parent.empty() ? node.Attr("port") : parent + "." + node.Attr("port");
      for (SimCamera& camera : scenario->cameras) {
        if (!node.Attr("camera").empty() && camera.Text("device_sn") == node.Attr("camera")) {
          camera.usb_position = bus + "-" + devpath;
          // A denied device gives EACCES even when another process has claimed it too; EBUSY is
          // left for a claimed device that is otherwise open to the user.
          camera.usb_access_error = !node.Attr("access").empty()       ? EACCES
                                    : !node.Attr("claimed_by").empty() ? EBUSY
                                                                       : 0;
        }
      }
      for (const HostNode& child : node.children) {
        self(self, child, bus, devpath);
      }
    };
    // Holds pointers into the host tree, which stays valid because this pass changes the cameras
    // and not the tree.
    std::vector<const HostNode*> pending;
    for (const HostNode& pci : scenario->host->pci) {
      pending.push_back(&pci);
    }
    while (!pending.empty()) {
      const HostNode& node = *pending.back();
      pending.pop_back();
      for (const HostNode& child : node.children) {
        // PCI devices can be nested, so children go back on the list until the USB buses below
        // them are found.
        if (child.kind == HostNode::Kind::kPci) {
          pending.push_back(&child);
        } else if (child.kind == HostNode::Kind::kUsbBus) {
          for (const HostNode& device : child.children) {
            // The empty parent marks a device directly on the bus, whose path is just its port.
            place(place, device, child.Attr("bus", "1"), "");
          }
        }
      }
    }
  }

  std::string file_;
  // Kept after parsing because LineOf counts the line breaks in it.
  std::string text_;
  pugi::xml_document document_;
};

}  // namespace

// Wants the exact spelling, including case and hyphen. If the name is unknown, the caller's fault
// is left as it was.
bool ParseFx3Fault(const std::string& text, Fx3Fault* fault) {
  static constexpr std::pair<const char*, Fx3Fault> kNames[] = {
      {"timeout", Fx3Fault::kTimeout},        {"pending", Fx3Fault::kPending},
      {"bad-prefix", Fx3Fault::kBadPrefix},   {"stale-id", Fx3Fault::kStaleId},
      {"bad-command", Fx3Fault::kBadCommand}, {"failed", Fx3Fault::kFailed},
      {"short-write", Fx3Fault::kShortWrite}, {"disconnect", Fx3Fault::kDisconnect},
  };
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      *fault = value;
      return true;
    }
  }
  return false;
}

// The entry point: uses a new Reader for each file and lets its Error pass through to the caller.
Scenario LoadScenario(const std::string& path) {
  return Reader(path).Load();
}

}  // namespace ostrel::sim
