// ostrelctl: Ostrel for scripts and fleets. The same scan, diagnosis, update flow and report as the window,
// with text for people or one JSON document on standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "app/ctl_documents.h"
#include "app/ctl_options.h"
#include "app/ctl_run.h"
#include "app/stop_signals.h"
#include "util/c_locale.h"
#include "util/program_version.h"
#include "util/running_log.h"

int main(int argc, char** argv) {
  // First, before any thread starts: a signal ends the run cleanly.
  ostrel::StopSignals stops;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  ostrel::CtlOptions options;
  if (const std::string problem = ostrel::ParseCtlOptions(arguments, options); !problem.empty()) {
    std::fprintf(stderr, "ostrelctl: %s\n%s", problem.c_str(), ostrel::kCtlUsageText);
    std::fputs(ostrel::ErrorDocument(options.command, problem, ostrel::kCtlUsage, options.json).c_str(),
               stdout);
    return ostrel::kCtlUsage;
  }
  if (options.version) {
    std::printf("ostrelctl (Ostrel) %s\n", ostrel::kVersionNumber);
    return ostrel::kCtlDone;
  }
  if (options.command.empty()) {
    std::fputs(ostrel::kCtlUsageText, stdout);
    return ostrel::kCtlDone;
  }
  // Standard output carries the command's result alone: the running log goes to standard error with
  // --verbose, else nowhere.
  ostrel::StreamLogSink to_standard_error(stderr);
  ostrel::NullLogSink nowhere;
  const ostrel::LogTo log(options.verbose ? static_cast<ostrel::LogSink&>(to_standard_error) : nowhere);
  ostrel::UseCFormatsForNumbersAndTimes();
  const int exit_code = ostrel::RunCtl(options, stdout, stderr, &stops);
  if (stops.received() != 0 || exit_code == ostrel::kCtlStopped) {
    std::fflush(stdout);
    std::fprintf(stderr, "ostrelctl: stopped by %s\n", ostrel::StopSignals::Name(stops.received()).c_str());
    return stops.ExitCode();
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "ostrelctl: the result could not be written.\n");
  }
  return exit_code;
}
