#pragma once

#include <string>

#include "diagnostics/saved_report.h"

namespace ostrel {

// A diagnostic report as one self-contained HTML page for support: the PC, the cameras with their
// properties, the issues with their solutions, the connection tree, the debug log (with a text and a
// process filter) and the hardware report. Nothing is fetched from elsewhere, every text of the report is
// written as text, and only the page's own filter script may run.
// `file_name` and `file_time` name the report file and when it was written.
std::string ReportPage(const SavedReport& report, const std::string& file_name, const std::string& file_time);

// Reads the report at `xml_path` and writes its page to `html_path` (through a new file moved into
// place). Empty when it did; else what went wrong, for the user.
std::string WriteReportPage(const std::string& xml_path, const std::string& html_path);

// Where the page of a report goes unless the user says: beside it, ".html" in place of ".xml".
std::string DefaultPagePath(const std::string& xml_path);

}  // namespace ostrel
