#pragma once

#include <string>
#include <vector>

#include "diagnostics/hw_item_tree.h"

namespace ostrel {

class DebugLogMonitor;
class veCam_Controller;

// The diagnostic report: every camera with its parameters, the issues of the last cycle, a copy of the
// hardware report, the tree of connections and the captured debug output, as one XML file for support.
class DiagnosticReport {
 public:
  DiagnosticReport(veCam_Controller& controller, const HwItemTree& tree)
      : controller_(controller), tree_(tree) {}

  // Writes the report to `path`, replacing any file there; false when it cannot be written.
  bool SaveReport(const std::string& path, const DebugLogMonitor* debug_log = nullptr);
  // A line for whoever reads the report (that downloads were not authenticated, say), written as a "remark"
  // element after the connection tree.
  void AddRemark(const std::string& text) { remarks_.push_back(text); }

 private:
  veCam_Controller& controller_;
  const HwItemTree& tree_;
  std::vector<std::string> remarks_;
};

}  // namespace ostrel
