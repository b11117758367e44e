#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/hw_item_tree.h"

namespace ostrel {

// A diagnostic report as read back from its file, for people who look at it later (support, scripts).
struct SavedParam {
  std::string name;
  std::string value;
  bool verified = false;
};

struct SavedCamera {
  std::vector<SavedParam> params;

  // The first parameter of that name; null when there is none.
  const SavedParam* Find(const std::string& name) const;
  // Its value; empty when there is none.
  std::string Param(const std::string& name) const;
};

struct SavedIssue {
  int status = 0;
  int id = 0;
  std::string sn;
  std::string param_handle;
  bool is_internal = false;
  std::string details;
  std::string cause;
  int camera = -1;  // the camera of the report with that serial number; -1 for the PC's own and unknown ones
};

// One debug line: its texts live in the log that holds it.
struct SavedLogLine {
  std::string_view time;
  std::string_view process;
  std::string_view process_id;
  std::string_view msg;
};

// The debug log's lines, their texts kept one after another: a line costs its text and a few bytes, so a
// log of a million short lines fits in about its own size.
class SavedLog {
 public:
  void Add(std::string_view time, std::string_view process, std::string_view process_id,
           std::string_view msg);
  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  SavedLogLine operator[](std::size_t index) const;

 private:
  std::string text_;  // each line's four texts, each ended by a zero byte (XML text has none)
  std::vector<std::uint64_t> starts_;  // where each line's texts begin
};

// The PC as the hardware report names it.
struct HostSummary {
  std::string board;
  std::string processor;
  std::string memory;
  std::string system;
};

struct SavedReport {
  std::time_t modified = 0;  // when the file was last written
  std::string version;
  std::vector<SavedCamera> cameras;  // cameras without parameters (free slots) are left out
  std::vector<SavedIssue> issues;
  HostSummary host;
  std::string hardware_report;        // the copied hardware report as XML text; empty when there was none
  std::string hardware_report_error;  // what the report says instead of the copy
  std::unique_ptr<HwItemNode> tree;   // the connection tree; null when the report has none
  bool tree_cut = false;              // the tree went deeper than kMaxTreeDepth and was cut there
  std::uint64_t cut_elements = 0;     // elements nested deeper than kMaxReportDepth, left out
  std::vector<std::string> remarks;
  bool has_log = false;  // the report has a debug log section
  std::string log_header;
  std::uint64_t dropped_lines = 0;
  SavedLog log;
  // Each camera's parameter statuses raised by issues: serial number and parameter, the last issue's status.
  std::map<std::pair<std::string, std::string>, int> param_issues;
};

// Deeper than any real chain of hubs and bridges.
inline constexpr int kMaxTreeDepth = 32;
// Far larger than any report Ostrel writes (tens of MB); a bigger file is not read into memory.
inline constexpr std::uintmax_t kMaxSavedReportBytes = 256ull * 1024 * 1024;

// Reads the report at `path` into `report`; empty when it was read, else what is wrong with it, for the
// user.
std::string ReadSavedReport(const std::string& path, SavedReport& report);

// The status of a camera's parameter as the window shows it: verified, or the status of the last issue
// that names it (2 warning, 3 error), or 0.
int ParamStatus(const SavedReport& report, const SavedCamera& camera, const SavedParam& param);

}  // namespace ostrel
