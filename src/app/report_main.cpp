// ostrel-report: a saved diagnostic report as one HTML page, for whoever supports the PC it came from.
#include <cstdio>
#include <string>
#include <string_view>

#include "diagnostics/report_page.h"

namespace {

// The exit codes a calling script sees; 4 stands for a wrong command line, 1 for a page that could
// not be written.
constexpr int kDone = 0;
constexpr int kNotWritten = 1;
constexpr int kUsage = 4;

// A null problem means help was asked for: the text goes to stdout and the result is 0. Otherwise
// the problem and the text go to stderr and the result is 4.
int Usage(const char* problem) {
  if (problem != nullptr) {
    std::fprintf(stderr, "ostrel-report: %s\n", problem);
  }
  std::fputs(
      "Usage: ostrel-report FILE.xml [-o FILE.html]\n"
      "Writes the diagnostic report FILE.xml as one self-contained HTML page (beside it unless -o names\n"
      "the page) and prints the page's path.\n",
      problem != nullptr ? stderr : stdout);
  return problem != nullptr ? kUsage : kDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  std::string page;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      return Usage(nullptr);
    }
    if (argument == "-o") {
      // The count is tested first, so the name after -o is read only when there is one.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return Usage("-o needs the page's file name.");
      }
      page = argv[++i];
    } else if (!argument.empty() && argument[0] == '-' && argument != "-") {
      return Usage(("unknown option " + std::string(argument)).c_str());
    } else if (report.empty()) {
      // An empty argument leaves the report unnamed, so a later argument may still name it.
      report = argument;
    } else {
      return Usage("name one report.");
    }
  }
  if (report.empty()) {
    return Usage("name the report to show.");
  }
  if (page.empty()) {
    page = ostrel::DefaultPagePath(report);
  }
  // WriteReportPage answers with the problem's text; an empty one means the page was written.
  if (const std::string problem = ostrel::WriteReportPage(report, page); !problem.empty()) {
    std::fprintf(stderr, "ostrel-report: %s\n", problem.c_str());
    return kNotWritten;
  }
  std::printf("%s\n", page.c_str());
  return kDone;
}
