/*
 * Builds a report's page by running one writer per section over a shared Page, which collects the
 * markup and either keeps it as a string or hands it to an open file in pieces. WritePage fixes
 * the order: header, cameras, issues, connections, properties, log, hardware report, script. The
 * writers are tied together by more than order: the header opens the main element that WritePage
 * closes, the camera table links to anchors the properties section writes, and the style and
 * script find elements by the class names and ids used here. The report is only read, and has to
 * outlive the issue groups, which point into it.
 */
#include "diagnostics/report_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

#include "diagnostics/hw_item_text.h"
#include "diagnostics/issue_catalogue.h"
#include "diagnostics/report_icons.h"
#include "diagnostics/report_outline.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "util/error.h"
#include "util/fixed_text.h"
#include "util/private_files.h"
#include "util/xml_text.h"

namespace ostrel {

namespace {

namespace fs = std::filesystem;

// Lines of the debug log per table (about 8,500 pixels).
constexpr std::size_t kLogChunkLines = 500;

// Written to the page as it stands, so its class names and ids have to match those in the writers
// below. The height reserved for a log chunk (8500px) belongs to kLogChunkLines: change one and
// the other has to follow, or the scroll bar jumps as chunks come into view.
constexpr const char* kStyle = R"css(
:root { color-scheme: light; --line: #d5d9de; --soft: #f4f6f8; --ink: #1d232a; --muted: #5b6570; }
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.45 system-ui, "DejaVu Sans", sans-serif; color: var(--ink); background: #fff; }
header { padding: 18px 28px 10px; background: #1f3b57; color: #fff; }
header h1 { margin: 0 0 6px; font-size: 22px; font-weight: 600; }
header dl { display: grid; grid-template-columns: max-content 1fr max-content 1fr; gap: 2px 14px; margin: 8px 0; }
header dt { color: #b9cadb; }
header dd { margin: 0; }
nav { position: sticky; top: 0; z-index: 1; padding: 6px 28px; background: var(--soft); border-bottom: 1px solid var(--line); }
nav a { margin-right: 18px; color: #1f5f99; text-decoration: none; font-weight: 600; }
main { padding: 0 28px 40px; }
h2 { margin: 26px 0 10px; font-size: 18px; border-bottom: 2px solid #1f3b57; padding-bottom: 3px; }
h3 { margin: 18px 0 6px; font-size: 15px; }
table { border-collapse: collapse; }
th, td { text-align: left; vertical-align: top; padding: 3px 10px 3px 6px; border-bottom: 1px solid var(--line); }
th { background: var(--soft); }
td, pre, summary, li, p { overflow-wrap: anywhere; }
.icon { display: inline-block; width: 16px; height: 16px; vertical-align: -3px; margin-right: 5px; }
.icon svg { width: 16px; height: 16px; }
.camera-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(440px, 1fr)); gap: 4px 24px; align-items: start; }
.props { margin: 4px 0 10px; width: 100%; }
.props td:first-child { white-space: nowrap; }
.camera-props > summary { cursor: pointer; font-weight: 600; margin-top: 6px; }
.issue { border: 1px solid var(--line); border-left: 5px solid #f0a020; border-radius: 4px; padding: 6px 12px; margin: 8px 0; }
.issue.error { border-left-color: #d23030; }
.issue h4 { margin: 2px 0 4px; font-size: 14px; }
.issue .label { font-weight: 600; }
.issue .details { white-space: pre-wrap; color: var(--muted); }
.steps { margin: 4px 0; padding-left: 0; list-style: none; }
.steps li { margin: 2px 0; }
.note { color: var(--muted); }
.tree, .tree ul { list-style: none; margin: 0; padding-left: 20px; }
.tree { padding-left: 0; }
.tree summary { cursor: pointer; }
.tree .hop-facts { display: block; margin-left: 21px; color: var(--muted); font-size: 13px; white-space: pre-wrap; }
.tree .hop-facts.low { color: #8a4b00; }
.filters { display: flex; gap: 18px; align-items: center; margin: 6px 0 8px; flex-wrap: wrap; }
.filters input { width: 22em; }
#log table { table-layout: fixed; width: 100%; font: 12px/1.35 "DejaVu Sans Mono", monospace; }
#log .chunk { content-visibility: auto; contain-intrinsic-size: auto 8500px; }
#log col.time { width: 9em; } #log col.process { width: 12em; } #log col.pid { width: 6em; }
#log td:last-child { white-space: pre-wrap; }
pre { font: 12px/1.35 "DejaVu Sans Mono", monospace; white-space: pre-wrap; background: var(--soft); padding: 8px; }
)css";

// Filters the debug log by a text and a process; "#text=...&process=..." in the page's address sets them.
constexpr const char* kScript = R"js(
(function () {
  const text = document.getElementById('f-text');
  const proc = document.getElementById('f-proc');
  const count = document.getElementById('f-count');
  if (!text || !proc) return;
  const rows = Array.from(document.querySelectorAll('#log tbody tr'));
  const chunks = Array.from(document.querySelectorAll('#log .chunk'));
  let lower = null, timer = 0;
  function apply() {
    if (!lower) lower = rows.map(r => r.textContent.toLowerCase());
    const t = text.value.toLowerCase(), p = proc.value;
    let shown = 0;
    for (let i = 0; i < rows.length; i++) {
      const ok = (p === '' || rows[i].dataset.p === p) && (t === '' || lower[i].includes(t));
      rows[i].hidden = !ok;
      if (ok) shown++;
    }
    // A table with no line left goes too, or its reserved height would stay as a gap.
    for (const chunk of chunks) chunk.hidden = !chunk.querySelector('tr:not([hidden])');
    count.textContent = shown + ' of ' + rows.length + ' lines shown';
  }
  text.addEventListener('input', () => { clearTimeout(timer); timer = setTimeout(apply, 150); });
  proc.addEventListener('change', apply);
  const asked = new URLSearchParams(location.hash.slice(1));
  if (asked.has('text')) text.value = asked.get('text');
  if (asked.has('process')) {
    for (const option of proc.options) if (option.text === asked.get('process')) proc.value = option.value;
  }
  if (asked.has('text') || asked.has('process')) apply();
})();
)js";

// A fresh random value for the page's one allowed script.
std::string ScriptNonce() {
  // Four 32-bit values, each padded to eight hex digits (42 becomes 0000002a), give 32 characters.
  // Since they are hex digits only, WritePage can put the value into attributes without escaping.
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    nonce += Format("%08x", random());
  }
  return nonce;
}

// Null for a status without an icon, such as kParamNone; the caller then writes an empty icon box
// so that the property names stay in line.
const char* IconOfStatus(int status) {
  switch (status) {
    case kParamVerified:
      return kCheckSvg;
    case kParamWarning:
      return kWarningSvg;
    case kParamError:
      return kCrossSvg;
    default:
      return nullptr;
  }
}

// The page being written: markup as it is, the report's texts escaped.
// The page as it is written: kept whole, or passed on to a file a piece at a time, so that a large
// report's page never stands in memory at once.
class Page {
 public:
  Page() = default;
  // The file stays the caller's: Page neither closes it nor flushes itself when it is destroyed,
  // so a Flush has to follow the last write.
  explicit Page(std::FILE* file) : file_(file) {}

  // For the page's own markup, which is not escaped. It takes no std::string, so a text of the
  // report cannot slip in this way unnoticed; such texts go through Text.
  Page& operator<<(const char* markup) {
    out_ += markup;
    return Written();
  }
  Page& Text(std::string_view text) {
    AppendHtmlText(out_, text);
    return Written();
  }
  Page& Number(std::uint64_t value) {
    out_ += std::to_string(value);
    return Written();
  }
  // An image with its meaning for screen readers and the pointer.
  Page& Icon(const char* svg, const char* meaning) {
    // Both arguments are written unescaped, the meaning inside two quoted attributes, so they have
    // to be fixed words and not texts from the report. The size is not checked here; the next
    // write through another method does that.
    out_ += "<span class=\"icon\" role=\"img\" title=\"";
    out_ += meaning;
    out_ += "\" aria-label=\"";
    out_ += meaning;
    out_ += "\">";
    out_ += svg;
    out_ += "</span>";
    return *this;
  }
  // Meaningful only for a page without a file: with one, the pieces already passed on are missing
  // from the result. The page is finished after this.
  std::string Take() { return std::move(out_); }
  // Passes on what is not yet in the file.
  void Flush() {
    // Without a file this does nothing, and the text goes on growing in out_.
    if (file_ != nullptr) {
      std::fwrite(out_.data(), 1, out_.size(), file_);
      out_.clear();
    }
  }

 private:
  static constexpr std::size_t kPieceBytes = 1u << 20;

  // Ends the writes that can be large. The limit is looked at after appending, so one long text,
  // say a hardware report of 3 MB, stands in out_ whole before it is passed on; kPieceBytes is
  // when to flush, not a ceiling.
  Page& Written() {
    if (out_.size() >= kPieceBytes) {
      Flush();
    }
    return *this;
  }

  std::FILE* file_ = nullptr;
  std::string out_;
};

// Internal issues are left out of this count, and the callers get their number by subtracting it
// from the size of the whole list.
std::size_t PublicIssues(const SavedReport& report) {
  return static_cast<std::size_t>(std::count_if(report.issues.begin(), report.issues.end(),
                                                [](const SavedIssue& issue) { return !issue.is_internal; }));
}

// The public issues camera by camera in the list's order, and last those of the PC (and of cameras the
// report lacks).
using IssueGroups = std::vector<std::vector<const SavedIssue*>>;
// One group for each camera, at the camera's own index, and one more at the end: with two cameras,
// groups 0 and 1 are theirs and group 2 is the PC's. A camera index in an issue has to be below
// the number of cameras, which ReadIssues ensures by taking it from that list. The groups hold
// pointers into report.issues, so that list must not change while they are in use.
IssueGroups GroupIssues(const SavedReport& report) {
  IssueGroups groups(report.cameras.size() + 1);
  for (const SavedIssue& issue : report.issues) {
    if (!issue.is_internal) {
      groups[issue.camera >= 0 ? static_cast<std::size_t>(issue.camera) : report.cameras.size()].push_back(
          &issue);
    }
  }
  return groups;
}

// "PE013MG / SN:12345678", as the issues window names a camera.
std::string CameraName(const SavedCamera& camera) {
  // A parameter the camera lacks comes back empty, so a camera without a serial number is still
  // named, with nothing after "SN:".
  return camera.Param(prop::kModelName) + " / SN:" + camera.Param(prop::kSerialNumber);
}

void WriteHeader(Page& page, const SavedReport& report, const std::string& file_name,
                 const std::string& file_time) {
  // An empty value is shown as "unknown", so a fact the report lacks still has its row and the
  // two-column grid keeps its shape.
  const auto fact = [&](const char* name, const std::string& value) {
    page << "<dt>" << name << "</dt><dd>";
    page.Text(value.empty() ? "unknown" : value) << "</dd>";
  };
  page << "<header><h1>Ostrel diagnostic report</h1><dl>";
  fact("Report", file_name);
  fact("Written", file_time);
  fact("Ostrel version", report.version);
  fact("Debug log", report.log_header);
  fact("Mainboard", report.host.board);
  fact("Processor", report.host.processor);
  fact("Memory", report.host.memory);
  fact("Operating system", report.host.system);
  page << "<dt>Cameras</dt><dd id=\"camera-count\">";
  page.Number(report.cameras.size()) << "</dd><dt>Issues</dt><dd id=\"issue-count\">";
  page.Number(PublicIssues(report));
  if (const std::size_t internal = report.issues.size() - PublicIssues(report); internal > 0) {
    page << " (and ";
    page.Number(internal) << " internal)";
  }
  page << "</dd></dl></header>\n";
  // The links name the ids that the section writers give their sections; renaming one means
  // changing both. The main element opened here is closed at the end of WritePage.
  page << "<nav><a href=\"#cameras\">Cameras</a><a href=\"#issues\">Issues</a><a href=\"#connections\">"
          "Connections</a><a href=\"#properties\">Camera properties</a><a href=\"#log-section\">Debug "
          "log</a><a href=\"#hardware\">Hardware "
          "report</a></nav>"
          "<main>\n";
  for (const std::string& remark : report.remarks) {
    page << "<p class=\"note\">";
    page.Text(remark) << "</p>\n";
  }
}

// Takes groups[i] as the issues of camera i, as GroupIssues lays them out. Internal issues are not
// in the groups, so a camera that has nothing else is shown as OK.
void WriteCameras(Page& page, const SavedReport& report, const IssueGroups& groups) {
  page << "<section id=\"cameras\"><h2>Cameras</h2>\n";
  if (report.cameras.empty()) {
    page << "<p class=\"note\">No camera was found.</p></section>\n";
    return;
  }
  page
      << "<table class=\"camera-list\"><thead><tr><th>Status</th><th>Model</th><th>S/N</th><th>Interface</th>"
         "</tr></thead><tbody>\n";
  for (std::size_t i = 0; i < report.cameras.size(); ++i) {
    const SavedCamera& camera = report.cameras[i];
    const std::size_t issues = groups[i].size();
    page << "<tr><td>";
    if (issues > 0) {
      page.Icon(kWarningSvg, "Issues") << "Issues (";
      page.Number(issues) << ")";
    } else {
      page.Icon(kCheckSvg, "OK") << "OK";
    }
    // The anchor is the camera's index, not its serial number, which may be missing or occur
    // twice. WriteCameraProperties writes the same id from the same index.
    page << "</td><td><a href=\"#camera-";
    page.Number(i) << "\">";
    page.Text(camera.Param(prop::kModelName)) << "</a></td><td>";
    page.Text(camera.Param(prop::kSerialNumber)) << "</td><td>";
    page.Text(camera.Param(prop::kInterface)) << "</td></tr>\n";
  }
  page << "</tbody></table></section>\n";
}

void WriteCameraProperties(Page& page, const SavedReport& report) {
  if (report.cameras.empty()) {
    return;
  }
  page << "<section id=\"properties\"><h2>Camera properties</h2><div class=\"camera-grid\">\n";
  // A few cameras' properties are open at once; a plant's many are opened one by one.
  const bool open = report.cameras.size() <= 8;
  for (std::size_t i = 0; i < report.cameras.size(); ++i) {
    const SavedCamera& camera = report.cameras[i];
    page << "<details class=\"camera-props\" id=\"camera-";
    // Both strings begin with the quote that ends the id attribute; they differ only in the open
    // attribute. With 8 cameras all blocks start open, with 9 all start closed.
    page.Number(i) << (open ? "\" open><summary>" : "\"><summary>");
    page.Text(CameraName(camera)) << "</summary><table class=\"props\"><tbody>\n";
    for (const SavedParam& param : camera.params) {
      page << "<tr><td>";
      // Worked out for each property from the report's issues, since a saved parameter itself
      // records no more than whether it was verified.
      const int status = ParamStatus(report, camera, param);
      if (const char* icon = IconOfStatus(status)) {
        page.Icon(icon, ParamStatusWord(status));
      } else {
        page << "<span class=\"icon\"></span>";
      }
      page.Text(param.name) << "</td><td>";
      page.Text(param.value) << "</td></tr>\n";
    }
    page << "</tbody></table></details>\n";
  }
  page << "</div></section>\n";
}

void WriteIssue(Page& page, const SavedIssue& issue) {
  // Null when the catalogue has no entry for this id. The text then falls back to the cause saved
  // in the report, and if that is empty too, to a fixed sentence; a solution and steps come from
  // the catalogue alone.
  const IssueDefinition* definition = FindIssueDefinition(issue.id);
  page << (issue.status == kIssueError ? "<article class=\"issue error\"><h4>"
                                       : "<article class=\"issue\"><h4>");
  page.Icon(issue.status == kIssueError ? kCrossSvg : kWarningSvg, IssueStatusWord(issue.status));
  page << "Diagnose ID: ";
  // Number takes an unsigned value, so a negative id is shown as 0; converted directly, -1 would
  // come out as 18446744073709551615.
  page.Number(static_cast<std::uint64_t>(issue.id < 0 ? 0 : issue.id))
      << "</h4><p><span class=\"label\">Issue:</span> ";
  if (definition != nullptr) {
    page.Text(definition->description);
  } else if (!issue.cause.empty()) {
    page.Text(issue.cause);
  } else {
    page << "This version of Ostrel does not know this issue.";
  }
  page << "</p>\n";
  if (!issue.param_handle.empty()) {
    page << "<p><span class=\"label\">Property:</span> ";
    page.Text(issue.param_handle) << "</p>\n";
  }
  if (!issue.details.empty()) {
    page << "<p class=\"details\"><span class=\"label\">Details:</span> ";
    page.Text(issue.details) << "</p>\n";
  }
  const std::vector<std::string> steps =
      definition != nullptr ? SolutionSteps(*definition) : std::vector<std::string>{};
  // The label is also written when there are steps but no solution text, so that the steps still
  // stand under a heading.
  if (definition != nullptr && (definition->solution[0] != '\0' || !steps.empty())) {
    page << "<p><span class=\"label\">Solution:</span> ";
    page.Text(definition->solution) << "</p>\n";
  }
  if (!steps.empty()) {
    page << "<ol class=\"steps\">";
    for (std::size_t k = 0; k < steps.size(); ++k) {
      page << "<li><span class=\"label\">Step";
      // The steps count from 0, and this number is the one the reader sees: the style turns the
      // list's own markers off.
      page.Number(k) << ":</span> ";
      page.Text(steps[k]) << "</li>";
    }
    page << "</ol>\n";
  }
  page << "</article>\n";
}

void WriteIssues(Page& page, const SavedReport& report, const IssueGroups& groups) {
  page << "<section id=\"issues\"><h2>Issues</h2>\n";
  // Looks at public issues only, so this sentence can stand above a list of internal findings.
  if (PublicIssues(report) == 0) {
    page << "<p class=\"note\">No issue was found.</p>\n";
  }
  for (std::size_t group = 0; group < groups.size(); ++group) {
    if (groups[group].empty()) {
      continue;
    }
    page << "<h3>";
    // The group after the last camera has no camera to name. It also holds issues whose serial
    // number matched no camera in the report.
    page.Text(group < report.cameras.size() ? CameraName(report.cameras[group]) : "This PC") << "</h3>\n";
    for (const SavedIssue* issue : groups[group]) {
      WriteIssue(page, *issue);
    }
  }
  // Internal findings come in the order of the report, not by camera, because GroupIssues left
  // them out. They stay folded until opened.
  if (const std::size_t internal = report.issues.size() - PublicIssues(report); internal > 0) {
    page << "<details><summary>Internal findings (";
    page.Number(internal) << ")</summary>\n";
    for (const SavedIssue& issue : report.issues) {
      if (issue.is_internal) {
        WriteIssue(page, issue);
      }
    }
    page << "</details>\n";
  }
  page << "</section>\n";
}

// One node of the connection tree and, beneath it, its children; open so that every chain shows at once.
void WriteTreeNode(Page& page, const HwItemNode& node) {
  // Leaves the list item open, and for a node with children the details element too:
  // WriteConnections closes them once the descendants are written. What is opened here and what is
  // closed there both depend on whether the node has children, so the two have to change together.
  const HwItem& item = node.item;
  const bool low = item.low_version || item.low_width || item.low_speed;
  page << "<li>" << (node.children.empty() ? "<span>" : "<details open><summary>");
  page.Icon(low ? kWarningSvg : kCheckSvg, low ? "warning" : "OK");
  page.Text(item.summary.view());
  if (item.is_camera && !item.node_id.empty()) {
    page << " (SN:";
    page.Text(item.node_id.view()) << ")";
  }
  page << (node.children.empty() ? "</span>" : "</summary>");
  // The explanation beyond the device's name: the link's facts and what is too low.
  const std::string explained = ExplainHwItem(item);
  // The first line repeats the device's name, already shown as the summary, so only what follows
  // the first line break is written. An explanation of a single line adds nothing.
  if (const std::size_t line = explained.find('\n'); line != std::string::npos) {
    page << (low ? "<span class=\"hop-facts low\">" : "<span class=\"hop-facts\">");
    page.Text(std::string_view(explained).substr(line + 1)) << "</span>";
  }
}

void WriteConnections(Page& page, const SavedReport& report) {
  page << "<section id=\"connections\"><h2>Connections</h2>\n";
  if (!report.tree) {
    page << "<p class=\"note\">The report has no connection tree.</p></section>\n";
    return;
  }
  // Depth first without recursion: the closing tags of a node follow its last descendant.
  page << "<ul class=\"tree\">";
  struct Pending {
    const HwItemNode* node;
    std::size_t next_child;
  };
  // Each entry is a node whose start is already written, with the index of its next child. For a
  // root with one childless child, the root and a list are opened, the child is written and closed
  // at once, and the next round finds no child left and closes the list, the details and the root.
  std::vector<Pending> pending{{report.tree.get(), 0}};
  WriteTreeNode(page, *report.tree);
  if (!report.tree->children.empty()) {
    page << "<ul>";
  }
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.next_child < top.node->children.size()) {
      // The index moves on before the child is pushed, because push_back may move the entries and
      // leave `top` dangling; `top` is not used again in this round. The child itself lives in the
      // tree, so its reference stays good.
      const HwItemNode& child = *top.node->children[top.next_child++];
      WriteTreeNode(page, child);
      if (child.children.empty()) {
        page << "</li>";
      } else {
        page << "<ul>";
        pending.push_back({&child, 0});
      }
      continue;
    }
    // A node that was pushed has children and needs its list and details closed. The short form is
    // for a root without children, which is on the stack although no list was opened for it.
    page << (top.node->children.empty() ? "</li>" : "</ul></details></li>");
    pending.pop_back();
  }
  page << "</ul>\n";
  if (report.tree_cut) {
    page << "<p class=\"note\">The tree goes deeper than ";
    page.Number(kMaxTreeDepth) << " levels; the deeper levels are not shown.</p>\n";
  }
  page << "</section>\n";
}

void WriteLog(Page& page, const SavedReport& report) {
  page << "<section id=\"log-section\"><h2>Debug log</h2>\n";
  if (!report.has_log) {
    page << "<p class=\"note\">The report has no debug log.</p></section>\n";
    return;
  }
  if (report.dropped_lines > 0) {
    page << "<p class=\"note\">The oldest ";
    page.Number(report.dropped_lines) << " lines were not kept.</p>\n";
  }
  // Gives each process a number for the filter: the names are collected first and numbered
  // afterwards, so the numbers follow the sorted order of the choices. The transparent comparison
  // lets a line's view be looked up without making a string of it.
  std::map<std::string, std::size_t, std::less<>> processes;
  for (std::size_t i = 0; i < report.log.size(); ++i) {
    if (const std::string_view process = report.log[i].process; processes.find(process) == processes.end()) {
      processes.emplace(process, 0);
    }
  }
  std::size_t index = 0;
  for (auto& [name, number] : processes) {
    number = index++;
  }
  page << "<div class=\"filters\"><label>Text <input id=\"f-text\" type=\"search\" "
          "placeholder=\"Show lines containing\"></label><label>Process <select id=\"f-proc\"><option "
          "value=\"\">All processes</option>";
  for (const auto& [name, number] : processes) {
    // The option's value is the process's number, the same one the lines carry in data-p, and the
    // script compares the two. Lines with an empty process name can thus be picked too, as the
    // empty value already means all processes.
    page << "<option value=\"";
    page.Number(number) << "\">";
    page.Text(name) << "</option>";
  }
  page << "</select></label><span id=\"f-count\">";
  page.Number(report.log.size()) << " lines</span></div>\n";
  // The lines go in tables of kLogChunkLines that the browser lays out only when they come into view: a
  // hundred thousand lines open in a moment. The column widths are fixed, so the tables line up as one.
  constexpr const char* kColumns =
      "<colgroup><col class=\"time\"><col class=\"process\"><col class=\"pid\"><col></colgroup>";
  // The headings stand in a table of their own above the chunks, so they stay when the filter
  // hides a chunk. Every table repeats kColumns, without which the columns of separate tables
  // would not line up.
  page << "<div id=\"log\"><table>" << kColumns
       << "<thead><tr><th>Time</th><th>Process</th><th>PID</th><th>Message</th></tr></thead></table>\n";
  for (std::size_t first = 0; first < report.log.size(); first += kLogChunkLines) {
    page << "<div class=\"chunk\"><table>" << kColumns << "<tbody>\n";
    // The last chunk takes what is left: 1,200 lines give chunks of 500, 500 and 200. An empty log
    // gives none.
    const std::size_t end = std::min(report.log.size(), first + kLogChunkLines);
    for (std::size_t i = first; i < end; ++i) {
      const SavedLogLine line = report.log[i];
      std::string_view message = line.msg;
      // The message cell keeps white space as it is, so line breaks at the end of a message could
      // show as blank lines. Breaks within the message stay.
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.remove_suffix(1);
      }
      page << "<tr data-p=\"";
      page.Number(processes.find(line.process)->second) << "\"><td>";
      page.Text(line.time) << "</td><td>";
      page.Text(line.process) << "</td><td>";
      page.Text(line.process_id) << "</td><td>";
      page.Text(message) << "</td></tr>\n";
    }
    page << "</tbody></table></div>\n";
  }
  page << "</div></section>\n";
}

void WriteHardwareReport(Page& page, const SavedReport& report) {
  page << "<section id=\"hardware\"><h2>Hardware report</h2>\n";
  // Written before the test for an empty hardware report, so the count is shown even when there is
  // no report below it.
  if (report.cut_elements > 0) {
    page << "<p class=\"note\">The report nests ";
    page.Number(report.cut_elements) << " elements deeper than ";
    page.Number(kMaxReportDepth) << " levels; they are not shown.</p>\n";
  }
  if (report.hardware_report.empty()) {
    page << "<p class=\"note\">";
    page.Text(report.hardware_report_error.empty() ? "The report has no hardware report."
                                                   : report.hardware_report_error)
        << "</p></section>\n";
    return;
  }
  page << "<details><summary>The hardware report as the PC wrote it (";
  // Rounded up to whole kilobytes: 1 byte and 1,024 bytes both show as 1 KB, 1,025 bytes as 2 KB.
  page.Number((report.hardware_report.size() + 1023) / 1024) << " KB)</summary><pre>";
  // The text is XML, and escaping it for HTML makes the browser show its tags instead of reading
  // them as markup.
  page.Text(report.hardware_report) << "</pre></details></section>\n";
}

// In UTC, so the page reads the same wherever it is made: 86400 gives "1970-01-02 00:00 UTC". A
// time of 0 counts as not known. That, like a time which cannot be converted, gives an empty text,
// which the header shows as "unknown".
std::string FileTime(std::time_t modified) {
  std::tm utc{};
  if (modified == 0 || gmtime_r(&modified, &utc) == nullptr) {
    return {};
  }
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc) > 0 ? text : "";
}

void WritePage(Page& page, const SavedReport& report, const std::string& file_name,
               const std::string& file_time) {
  // One value for the whole page: it has to be the same in the policy and on the script element,
  // or the browser refuses to run the script.
  const std::string nonce = ScriptNonce();
  page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
          "'unsafe-inline'; img-src data:; script-src 'nonce-"
       << nonce.c_str()
       << "'\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>Ostrel diagnostic report - ";
  page.Text(file_name) << "</title>\n<style>" << kStyle << "</style></head><body>\n";
  WriteHeader(page, report, file_name, file_time);
  const IssueGroups groups = GroupIssues(report);
  WriteCameras(page, report, groups);
  WriteIssues(page, report, groups);
  WriteConnections(page, report);
  WriteCameraProperties(page, report);
  WriteLog(page, report);
  WriteHardwareReport(page, report);
  // The script comes last because it looks up the filter fields and the log's rows as soon as it
  // runs; further up it would find none of them and stop.
  page << "</main><script nonce=\"" << nonce.c_str() << "\">" << kScript << "</script></body></html>\n";
}

}  // namespace

std::string ReportPage(const SavedReport& report, const std::string& file_name,
                       const std::string& file_time) {
  // No file is given, so the whole page is collected in memory; WriteReportPage is the way for
  // large reports.
  Page page;
  WritePage(page, report, file_name, file_time);
  return page.Take();
}

std::string WriteReportPage(const std::string& xml_path, const std::string& html_path) {
  std::error_code error;
  // Compares the files themselves, not the spelling of the paths, so a link to the report is
  // caught as well. If the page does not exist yet, the call gives false and the work goes on.
  if (fs::equivalent(xml_path, html_path, error)) {
    return "The page would replace the report itself; name another file for it.";
  }
  SavedReport report;
  // The report is read in full before the page's file is touched, so a report that cannot be read
  // leaves an earlier page as it was.
  if (std::string problem = ReadSavedReport(xml_path, report); !problem.empty()) {
    return problem;
  }
  const std::string file_name = fs::path(xml_path).filename().string();
  const std::string file_time = FileTime(report.modified);
  if (!ReplaceFile(html_path, [&](std::FILE* file) {
        Page page(file);
        WritePage(page, report, file_name, file_time);
        // Passes on the last piece, which is still in memory. Without it the end of the page would
        // be missing, and a page under kPieceBytes would be empty.
        page.Flush();
      })) {
    return "The page cannot be written to " + html_path + ".\n" + ReplaceFileFailure(html_path, errno);
  }
  return {};
}

std::string DefaultPagePath(const std::string& xml_path) {
  const std::string page = fs::path(xml_path).replace_extension(".html").string();
  // A report already named ".html" would get its own path back, so the ending is added once more:
  // "a.xml" gives "a.html", but "a.html" gives "a.html.html".
  return page == xml_path ? page + ".html" : page;
}

}  // namespace ostrel
