/*
 * Reads a saved report from disk into a SavedReport. ReadSavedReport loads the file into one
 * buffer, has it outlined, and moves the debug log's content behind the rest; the rest is parsed
 * as one document and the log after it in pieces, all within that buffer. The Read functions then
 * copy what they need into the report, so nothing in it points to the buffer or the documents.
 * Cameras have to be read before issues, which refer to them by index. A log is kept as one long
 * text with offsets, and its lines are handed out as views.
 */
#include "diagnostics/saved_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_map>

#include "diagnostics/hw_item_text.h"
#include "diagnostics/report_outline.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace ostrel {

namespace {

// Never fails: text that does not start with a number, or one too large for an int, gives 0.
// Digits at the start are enough, so "12ab" gives 12, but a leading space or plus sign gives 0.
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
  // Each search takes the first match, depth first. If the section or the property is missing,
  // pugixml hands on a null node whose child value is an empty string, so the callers need no
  // checks.
  const pugi::xml_node found = hardware.find_node([section](const pugi::xml_node& node) {
    return node.type() == pugi::node_element && std::strcmp(node.name(), section) == 0;
  });
  const pugi::xml_node property = found.find_node([entry](const pugi::xml_node& node) {
    return std::strcmp(node.name(), "Property") == 0 && std::strcmp(node.child_value("Entry"), entry) == 0;
  });
  return property.child_value("Description");
}

// Indentation stops growing here: a report nested deep is still shown in lines of bounded width.
constexpr int kMaxIndentLevels = 16;

// The parser has already resolved the entities, so they have to be put back for the output to be
// XML again. A double quote needs it only inside an attribute, where it would end the value.
void AppendEscaped(std::string& out, const char* text, bool attribute) {
  for (; *text != 0; ++text) {
    switch (*text) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      default:
        out += *text;
    }
  }
}

// `top` written as indented XML, two spaces a level up to kMaxIndentLevels; an element that holds only
// text keeps it on its line. Walks without recursion: a report may nest as deep as its writer liked.
void PrintIndented(const pugi::xml_node& top, std::string& out) {
  const auto indent = [&out](int depth) {
    // Depth 3 gives 6 spaces; from depth 16 on it stays at 32.
    out.append(2 * static_cast<std::size_t>(std::min(depth, kMaxIndentLevels)), ' ');
  };
  pugi::xml_node node = top;
  int depth = 0;
  while (node) {
    indent(depth);
    if (node.type() == pugi::node_element) {
      out += '<';
      out += node.name();
      for (const pugi::xml_attribute& attribute : node.attributes()) {
        out += ' ';
        out += attribute.name();
        out += "=\"";
        AppendEscaped(out, attribute.value(), true);
        out += '"';
      }
      const pugi::xml_node child = node.first_child();
      if (!child) {
        out += " />\n";
      } else if (child.type() == pugi::node_pcdata && !child.next_sibling()) {
        out += '>';
        AppendEscaped(out, child.value(), false);
        out += "</";
        out += node.name();
        out += ">\n";
      } else {
        out += ">\n";
        node = child;
        ++depth;
        // Goes down without writing the end tag; the climb below writes it once the last child is
        // done.
        continue;
      }
    } else if (node.type() == pugi::node_cdata) {
      out += "<![CDATA[";
      out += node.value();
      out += "]]>\n";
    } else {
      AppendEscaped(out, node.value(), false);
      out += '\n';
    }
    // On to the next node: up through every element that ends here.
    while (node != top && !node.next_sibling()) {
      node = node.parent();
      indent(--depth);
      out += "</";
      out += node.name();
      out += ">\n";
    }
    if (node == top) {
      break;
    }
    node = node.next_sibling();
  }
}

void ReadCameras(const pugi::xml_node& root, SavedReport& report) {
  for (const pugi::xml_node& camera : root.child("cameras").children("camera")) {
    SavedCamera saved;
    for (const pugi::xml_node& param : camera.children("param")) {
      saved.params.push_back({Text(param, "name"), Text(param, "value"), Text(param, "is_verified") == "1"});
    }
    // A camera without parameters is left out, so the indexes count the cameras kept, not the
    // elements in the file.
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
    // If two cameras have the same serial number, emplace keeps the first, and the issues go to
    // that one.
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
    // Cameras without a serial number are in the map under the empty text. The second test keeps
    // an issue without one, which belongs to the PC, from landing on such a camera.
    if (const auto camera = cameras.find(saved.sn); camera != cameras.end() && !saved.sn.empty()) {
      saved.camera = camera->second;
    }
    // Has to come before the move below, which empties the strings. If several issues name the
    // same camera and property, the last one's status stays.
    report.param_issues[{saved.sn, saved.param_handle}] = saved.status;
    report.issues.push_back(std::move(saved));
  }
}

void ReadHardwareReport(const pugi::xml_node& root, SavedReport& report) {
  const pugi::xml_node hwarch = root.child("hwarch");
  // The element holds either the hardware report as a child element or a text in its place, which
  // is kept as the error. Without the element at all both stay empty, and the page says so in its
  // own words.
  const pugi::xml_node copy =
      hwarch.first_child().type() == pugi::node_element ? hwarch.first_child() : pugi::xml_node();
  if (!copy) {
    report.hardware_report_error = hwarch.text().get();
    return;
  }
  PrintIndented(copy, report.hardware_report);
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
  // The attribute may hold several of these words, so each is looked for on its own: "low-width
  // low-speed" sets two flags.
  const std::string warning = element.attribute("warning").value();
  item.low_version = warning.find("low-version") != std::string::npos ? 1 : 0;
  item.low_width = warning.find("low-width") != std::string::npos ? 1 : 0;
  item.low_speed = warning.find("low-speed") != std::string::npos ? 1 : 0;
  // Comes last because the summary is made from the fields set above.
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
  // The first fitting element becomes the root; any others beside it are not read.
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
  // The root counts as level 1. The nodes are visited last child first, but each is appended to
  // its parent when the parent is visited, in the order of the file, so the tree keeps that order.
  std::vector<Pending> pending{{top, report.tree.get(), 1}};
  while (!pending.empty()) {
    const Pending current = pending.back();
    pending.pop_back();
    for (const pugi::xml_node& child : current.element.children()) {
      if (!IsTreeElement(child)) {
        continue;
      }
      // A node at the last level gets no children, and one fitting child is enough to mark the
      // tree as cut. The break leaves only this node's children; the nodes still pending are read
      // on.
      if (current.depth >= kMaxTreeDepth) {
        report.tree_cut = true;
        break;
      }
      // The pointer from AppendChild waits in `pending` while more siblings are added, so a node
      // must not move once it is in the tree.
      pending.push_back({child, current.node->AppendChild(ItemOf(child)), current.depth + 1});
    }
  }
}

// Takes the log element as well as the document of a single piece, where the lines stand at the
// top level. An element with neither a message nor a time is kept if it has text of its own, and
// passed over if it has none.
void ReadLogLines(const pugi::xml_node& parent, SavedReport& report) {
  for (const pugi::xml_node& line : parent.children("dbg_msg")) {
    if (line.child("msg") || line.child("time")) {
      report.log.Add(line.child_value("time"), line.child_value("process"), line.child_value("process_id"),
                     line.child_value("msg"));
    } else if (*line.text().get() != 0) {
      report.log.Add({}, {}, {}, line.text().get());  // a note in place of the lines
    }
  }
}

void ReadLog(const pugi::xml_node& root, SavedReport& report) {
  const pugi::xml_node log = root.child("dbg_log");
  if (!log) {
    return;
  }
  // Set for an empty log too, so the page shows a log of 0 lines instead of saying there is none.
  // If the content was moved away, the element still has its attributes but no lines, and
  // ReadLogPieces adds them afterwards.
  report.has_log = true;
  report.log_header = log.attribute("time").value();
  report.dropped_lines = log.attribute("dropped_lines").as_ullong();
  ReadLogLines(log, report);
}

// The debug log's lines from `content`, piece by piece, each piece its own small document: the lines of a
// large log never stand in one document at once. `at` is where the content was in the file.
std::string ReadLogPieces(char* content, const std::vector<std::size_t>& pieces, std::size_t at,
                          SavedReport& report) {
  pugi::xml_document piece;
  std::size_t start = 0;
  for (const std::size_t end : pieces) {
    if (end > start) {
      // A piece has no single root element, hence parse_fragment. Loading the next piece discards
      // the one before, which is fine because SavedLog::Add has copied its lines by then.
      const pugi::xml_parse_result parsed = piece.load_buffer_inplace(
          content + start, end - start, pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
      if (!parsed) {
        // The parser counts from the start of the piece, so both offsets are added: content at
        // byte 500, a piece starting at 1,048,576 and an error at 10 give byte 1,049,086.
        return std::string(parsed.description()) + " at byte " + std::to_string(at + start + parsed.offset) +
               ".";
      }
      ReadLogLines(piece, report);
    }
    start = end;
  }
  return {};
}

}  // namespace

void SavedLog::Add(std::string_view time, std::string_view process, std::string_view process_id,
                   std::string_view msg) {
  // Each line is four parts in a row, each ended by a zero byte, and starts_ holds where the first
  // begins. The parts "10:00", "p", "7" and "hi" take 13 bytes, so a first line starts at 0 and
  // the next at 13. A part is cut at a zero byte of its own, which would otherwise shift the parts
  // after it.
  starts_.push_back(text_.size());
  for (const std::string_view part : {time, process, process_id, msg}) {
    text_.append(part.substr(0, part.find('\0')));
    text_ += '\0';
  }
}

SavedLogLine SavedLog::operator[](std::size_t index) const {
  std::string_view parts[4];
  // An index past the end throws std::out_of_range. The views returned point into text_, so they
  // hold only until the next Add, which may move it.
  std::size_t at = starts_.at(index);
  for (std::string_view& part : parts) {
    const std::size_t end = text_.find('\0', at);
    part = std::string_view(text_).substr(at, end - at);
    at = end + 1;
  }
  return {parts[0], parts[1], parts[2], parts[3]};
}

// The first parameter of that name, or null. The pointer goes into `params` and is good while that
// list is unchanged.
const SavedParam* SavedCamera::Find(const std::string& name) const {
  for (const SavedParam& param : params) {
    if (param.name == name) {
      return &param;
    }
  }
  return nullptr;
}

// A missing parameter and an empty one give the same empty text; Find tells them apart.
std::string SavedCamera::Param(const std::string& name) const {
  const SavedParam* param = Find(name);
  return param != nullptr ? param->value : std::string();
}

std::string ReadSavedReport(const std::string& path, SavedReport& report) {
  // Clears what an earlier read may have left, as the functions below append to the lists.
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
  // Checked before the buffer is allocated, so the size of the file cannot ask for more memory
  // than the limit.
  if (static_cast<std::uintmax_t>(facts.st_size) > kMaxSavedReportBytes) {
    return "The report " + path + " is larger than 256 MB; it is not one Ostrel wrote.";
  }
  report.modified = facts.st_mtime;
  std::vector<char> content(static_cast<std::size_t>(facts.st_size));
  std::size_t filled = 0;
  // A read may return less than asked for, so it goes on until the size found above is reached.
  // What is added to the file after that is not read.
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
  // XML holds no zero byte; the parser would take one for the end of its text.
  if (const void* zero = filled > 0 ? std::memchr(content.data(), 0, filled) : nullptr; zero != nullptr) {
    return "The report " + path + " is not well-formed XML.\nA zero byte at byte " +
           std::to_string(static_cast<const char*>(zero) - content.data()) + ".";
  }
  // Elements nested too deep go; the debug log's content moves behind the rest, which is read as one
  // document, and is read after it piece by piece.
  const ReportOutline outline = OutlineReport(content.data(), filled);
  if (!outline.problem.empty()) {
    return "The report " + path + " is over the limits of what Ostrel reads.\n" + outline.problem;
  }
  std::size_t rest = outline.size;
  std::size_t log_length = 0;
  if (outline.has_log) {
    log_length = outline.log_end - outline.log_begin;
    // Swaps the log's content with what follows it. With 100 bytes and the log at 30 to 80, the 20
    // bytes behind it move to 30 and the log to 50; `rest` becomes 50, which is both the length of
    // the first document and where the log now starts.
    std::rotate(content.begin() + static_cast<std::ptrdiff_t>(outline.log_begin),
                content.begin() + static_cast<std::ptrdiff_t>(outline.log_end),
                content.begin() + static_cast<std::ptrdiff_t>(outline.size));
    rest -= log_length;
  }
  pugi::xml_document document;
  // The document keeps pointing into `content`, which is declared earlier and so outlives it. Only
  // the first `rest` bytes are handed over, so the log behind them is still untouched when
  // ReadLogPieces gets it.
  const pugi::xml_parse_result parsed =
      document.load_buffer_inplace(content.data(), rest, pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    const std::size_t offset = static_cast<std::size_t>(parsed.offset);
    // Undoes the move for the message: in the example above, an error found at 35 lay behind the
    // log and is given as byte 85, while one at 10 stays 10.
    return "The report " + path + " is not well-formed XML.\n" + parsed.description() + " at byte " +
           std::to_string(outline.has_log && offset >= outline.log_begin ? offset + log_length : offset) +
           ".";
  }
  const pugi::xml_node root = document.child("ostrel_diag_data");
  if (!root) {
    return "The file " + path + " is not an Ostrel diagnostic report.";
  }
  report.version = Text(root, "ostrel_version");
  ReadCameras(root, report);
  // Needs the cameras read just before, as it finds each issue's camera by serial number.
  ReadIssues(root, report);
  ReadHardwareReport(root, report);
  ReadTree(root, report);
  for (const pugi::xml_node& remark : root.children("remark")) {
    report.remarks.push_back(remark.text().get());
  }
  ReadLog(root, report);
  if (outline.has_log) {
    if (const std::string problem =
            ReadLogPieces(content.data() + rest, outline.log_pieces, outline.log_begin, report);
        !problem.empty()) {
      // By now the report holds everything but part of the log; it is emptied so that a failure
      // does not leave half a report with the caller.
      report = SavedReport{};
      return "The report " + path + " is not well-formed XML.\n" + problem;
    }
  }
  report.cut_elements = outline.cut_elements;
  return {};
}

// A verified parameter stays verified even if an issue names it. Otherwise the status of the issue
// with the same serial number and property name is passed on unchanged, so the issue statuses and
// the kParam values have to use the same numbers.
int ParamStatus(const SavedReport& report, const SavedCamera& camera, const SavedParam& param) {
  if (param.verified) {
    return kParamVerified;
  }
  const auto issue = report.param_issues.find({camera.Param(prop::kSerialNumber), param.name});
  return issue != report.param_issues.end() ? issue->second : kParamNone;
}

}  // namespace ostrel
