// Saved diagnostic reports from customers: read back and written as a page, whatever they hold. A report
// read without leaving anything out has the debug lines a whole-document parse finds: the outline and the
// reading of the log in pieces are never misled.
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "diagnostics/report_page.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = ostrel::fuzz::WriteInput("report.xml", data, size);
  ostrel::SavedReport report;
  if (!ostrel::ReadSavedReport(file, report).empty()) {
    return 0;
  }
  if (report.cut_elements == 0) {
    std::string copy(reinterpret_cast<const char*>(data), size);
    pugi::xml_document whole;
    if (!whole.load_buffer_inplace(copy.data(), copy.size(), pugi::parse_default, pugi::encoding_utf8)) {
      __builtin_trap();
    }
    std::vector<std::string> lines;
    for (const pugi::xml_node& line : whole.child("ostrel_diag_data").child("dbg_log").children("dbg_msg")) {
      if (line.child("msg") || line.child("time")) {
        lines.emplace_back(line.child_value("msg"));
      } else if (*line.text().get() != 0) {
        lines.emplace_back(line.text().get());
      }
    }
    if (lines.size() != report.log.size()) {
      __builtin_trap();
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] != report.log[i].msg) {
        __builtin_trap();
      }
    }
  }
  const std::string page = ostrel::ReportPage(report, "report.xml", "");
  // The page's own script is the only one, whatever the report carried.
  std::size_t scripts = 0;
  for (const char* at = std::strstr(page.c_str(), "<script"); at != nullptr;
       at = std::strstr(at + 1, "<script")) {
    ++scripts;
  }
  if (scripts != 1) {
    __builtin_trap();
  }
  return 0;
}
