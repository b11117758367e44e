// Saved diagnostic reports from customers: read back and written as a page, whatever they hold.
#include <cstring>

#include "diagnostics/report_page.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = ostrel::fuzz::WriteInput("report.xml", data, size);
  ostrel::SavedReport report;
  if (!ostrel::ReadSavedReport(file, report).empty()) {
    return 0;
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
