#include "diagnostics/saved_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_map>

#include "diagnostics/hw_item_text.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace ostrel {

namespace {

int Number(const char* text) {
  int value = 0;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

std::string Text(const pugi::xml_node& node, const char* name) {
  return node.child(name).text().get();
}

// The description of the hardware report's property `entry`, searched at any depth below the first
// element named `section`.
std::string HardwareProperty(const pugi::xml_node& hardware, const char* section, const char* entry) {
  const pugi::xml_node found = hardware.find_node([section](const pugi::xml_node& node) {
    return node.type() == pugi::node_element && std::strcmp(node.name(), section) == 0;
  });
  const pugi::xml_node property = found.find_node([entry](const pugi::xml_node& node) {
    return std::strcmp(node.name(), "Property") == 0 && std::strcmp(node.child_value("Entry"), entry) == 0;
  });
  return property.child_value("Description");
}

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, std::size_t size) override {
    out_.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& out_;
};

void ReadCameras(const pugi::xml_node& root, SavedReport& report) {
  for (const pugi::xml_node& camera : root.child("cameras").children("camera")) {
    SavedCamera saved;
    for (const pugi::xml_node& param : camera.children("param")) {
      saved.params.push_back({Text(param, "name"), Text(param, "value"), Text(param, "is_verified") == "1"});
    }
    if (!saved.params.empty()) {
      report.cameras.push_back(std::move(saved));
    }
  }
}

// The issues, each with its camera and each camera's parameter statuses, found once: a report may hold
// any number of both.
void ReadIssues(const pugi::xml_node& root, SavedReport& report) {
  std::unordered_map<std::string, int> cameras;
  for (std::size_t i = 0; i < report.cameras.size(); ++i) {
    cameras.emplace(report.cameras[i].Param(prop::kSerialNumber), static_cast<int>(i));
  }
  for (const pugi::xml_node& issue : root.child("issues").children("issue")) {
    SavedIssue saved{Number(issue.child_value("status")),
                     Number(issue.child_value("id")),
                     Text(issue, "sn"),
                     Text(issue, "param_handle"),
                     Text(issue, "is_internal") == "1",
                     Text(issue, "details"),
                     Text(issue, "cause")};
    if (const auto camera = cameras.find(saved.sn); camera != cameras.end() && !saved.sn.empty()) {
      saved.camera = camera->second;
    }
    report.param_issues[{saved.sn, saved.param_handle}] = saved.status;
    report.issues.push_back(std::move(saved));
  }
}

void ReadHardwareReport(const pugi::xml_node& root, SavedReport& report) {
  const pugi::xml_node hwarch = root.child("hwarch");
  const pugi::xml_node copy =
      hwarch.first_child().type() == pugi::node_element ? hwarch.first_child() : pugi::xml_node();
  if (!copy) {
    report.hardware_report_error = hwarch.text().get();
    return;
  }
  StringWriter writer(report.hardware_report);
  copy.print(writer, "  ", pugi::format_indent);
  report.host.board = HardwareProperty(copy, "MOBO", "Motherboard Model");
  report.host.processor = HardwareProperty(copy, "CPU", "Processor Name");
  const std::string frequency = HardwareProperty(copy, "CPU", "Original Processor Frequency");
  if (!frequency.empty()) {
    report.host.processor += " (" + frequency + ")";
  }
  report.host.memory = HardwareProperty(copy, "MEMORY", "Total Memory Size");
  report.host.system = HardwareProperty(copy, "COMPUTER", "Operating System");
}

HwItem ItemOf(const pugi::xml_node& element) {
  HwItem item;
  item.is_camera = std::strcmp(element.name(), "camera") == 0 ? 1 : 0;
  item.device = element.attribute("device").value();
  item.speed = element.attribute("spd").value();
  item.max_speed = element.attribute("spd_max").value();
  item.width = element.attribute("w").value();
  item.max_width = element.attribute("w_max").value();
  item.version = element.attribute("ver").value();
  item.payload = element.attribute("tlp").value();
  item.max_payload = element.attribute("tlp_max").value();
  item.node_id = element.attribute("sn").value();
  item.loc_path = element.attribute("loc_path").value();
  const std::string warning = element.attribute("warning").value();
  item.low_version = warning.find("low-version") != std::string::npos ? 1 : 0;
  item.low_width = warning.find("low-width") != std::string::npos ? 1 : 0;
  item.low_speed = warning.find("low-speed") != std::string::npos ? 1 : 0;
  item.summary = HwItemSummary(item);
  return item;
}

bool IsTreeElement(const pugi::xml_node& node) {
  return node.type() == pugi::node_element &&
         (std::strcmp(node.name(), "hw_item") == 0 || std::strcmp(node.name(), "camera") == 0);
}

// The tree node for node, without recursion (a report may nest as deep as its writer liked), and cut
// at kMaxTreeDepth.
void ReadTree(const pugi::xml_node& root, SavedReport& report) {
  pugi::xml_node top;
  for (const pugi::xml_node& child : root.child("hw_items").children()) {
    if (IsTreeElement(child)) {
      top = child;
      break;
    }
  }
  if (!top) {
    return;
  }
  report.tree = std::make_unique<HwItemNode>();
  report.tree->item = ItemOf(top);
  struct Pending {
    pugi::xml_node element;
    HwItemNode* node;
    int depth;
  };
  std::vector<Pending> pending{{top, report.tree.get(), 1}};
  while (!pending.empty()) {
    const Pending current = pending.back();
    pending.pop_back();
    for (const pugi::xml_node& child : current.element.children()) {
      if (!IsTreeElement(child)) {
        continue;
      }
      if (current.depth >= kMaxTreeDepth) {
        report.tree_cut = true;
        break;
      }
      pending.push_back({child, current.node->AppendChild(ItemOf(child)), current.depth + 1});
    }
  }
}

void ReadLog(const pugi::xml_node& root, SavedReport& report) {
  const pugi::xml_node log = root.child("dbg_log");
  if (!log) {
    return;
  }
  report.has_log = true;
  report.log_header = log.attribute("time").value();
  report.dropped_lines = log.attribute("dropped_lines").as_ullong();
  for (const pugi::xml_node& line : log.children("dbg_msg")) {
    if (line.child("msg") || line.child("time")) {
      report.log.push_back(
          {Text(line, "time"), Text(line, "process"), Text(line, "process_id"), Text(line, "msg")});
    } else {
      report.log.push_back({{}, {}, {}, line.text().get()});  // a note in place of the lines
    }
  }
}

}  // namespace

std::string SavedCamera::Param(const std::string& name) const {
  for (const SavedParam& param : params) {
    if (param.name == name) {
      return param.value;
    }
  }
  return {};
}

std::string ReadSavedReport(const std::string& path, SavedReport& report) {
  report = SavedReport{};
  // Opened without waiting: a pipe or a device at that name is refused, not read without end.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat facts {};
  if (!fd || ::fstat(fd.get(), &facts) != 0) {
    return "The report " + path + " cannot be opened.\n" + SystemReason(errno);
  }
  if (!S_ISREG(facts.st_mode)) {
    return "The report " + path + " is not a file.";
  }
  if (static_cast<std::uintmax_t>(facts.st_size) > kMaxSavedReportBytes) {
    return "The report " + path + " is larger than 256 MB; it is not one Ostrel wrote.";
  }
  report.modified = facts.st_mtime;
  std::vector<char> content(static_cast<std::size_t>(facts.st_size));
  std::size_t filled = 0;
  while (filled < content.size()) {
    const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;  // read up to here: a file that shrank meanwhile ends early, and the parser says so
    }
    filled += static_cast<std::size_t>(got);
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer_inplace(content.data(), filled);
  if (!parsed) {
    return "The report " + path + " is not well-formed XML.\n" + parsed.description() + " at byte " +
           std::to_string(parsed.offset) + ".";
  }
  const pugi::xml_node root = document.child("ostrel_diag_data");
  if (!root) {
    return "The file " + path + " is not an Ostrel diagnostic report.";
  }
  report.version = Text(root, "ostrel_version");
  ReadCameras(root, report);
  ReadIssues(root, report);
  ReadHardwareReport(root, report);
  ReadTree(root, report);
  for (const pugi::xml_node& remark : root.children("remark")) {
    report.remarks.push_back(remark.text().get());
  }
  ReadLog(root, report);
  return {};
}

int ParamStatus(const SavedReport& report, const SavedCamera& camera, const SavedParam& param) {
  if (param.verified) {
    return kParamVerified;
  }
  const auto issue = report.param_issues.find({camera.Param(prop::kSerialNumber), param.name});
  return issue != report.param_issues.end() ? issue->second : kParamNone;
}

}  // namespace ostrel
