#pragma once

#include <string>

namespace ostrel {

class veCam_Controller;

// What the scan cycle took and whether it ran to its end.
struct ScanOutcome {
  double seconds = 0;
  bool complete = true;
};

// One scan cycle in Prometheus' text exposition format (version 0.0.4), every name with the ostrel_ prefix:
// the cameras present with their identity, their link (USB version, PCI Express generation and width), their
// firmware components with the versions offered and whether each is up to date, the issues by id, camera,
// severity and whether they are internal, the host-setup findings, the scan's duration and success, whether
// the update server answered, and Ostrel's version.
std::string MetricsDocument(veCam_Controller& controller, const ScanOutcome& scan);

// Writes `text` as FOLDER/ostrel.prom for node_exporter's textfile collector: into a new file of the
// folder first, then renamed over the old one, so that the collector never reads half a file. Empty when it
// was written, else why not.
std::string WriteMetricsTextfile(const std::string& folder, const std::string& text);

// A label value as the format writes it between its quotes: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);

}  // namespace ostrel
