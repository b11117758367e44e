// ostrelctl: Ostrel for scripts and fleets. The same scan, diagnosis, update flow and report as the window,
// with text for people or one JSON document on standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/ctl_documents.h"
#include "app/ctl_options.h"
#include "app/ctl_run.h"
#include "util/c_locale.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  ostrel::CtlOptions options;
  if (const std::string problem = ostrel::ParseCtlOptions(arguments, options); !problem.empty()) {
    std::fprintf(stderr, "ostrelctl: %s\n%s", problem.c_str(), ostrel::kCtlUsageText);
    std::fputs(ostrel::ErrorDocument(options.command, problem, ostrel::kCtlUsage, options.json).c_str(),
               stdout);
    return ostrel::kCtlUsage;
  }
  if (options.command.empty()) {
    std::fputs(ostrel::kCtlUsageText, stdout);
    return ostrel::kCtlDone;
  }
  // Standard output carries the command's result alone: the running log (and whatever else the libraries
  // print there) goes to standard error with --verbose, else nowhere.
  std::fflush(stdout);
  std::FILE* out = fdopen(dup(STDOUT_FILENO), "w");
  // A report written to standard output (/dev/stdout, /dev/fd/1) goes where standard output went before
  // the log took its place.
  struct stat target {};
  struct stat standard_output {};
  if (out != nullptr && !options.report_path.empty() && stat(options.report_path.c_str(), &target) == 0 &&
      fstat(fileno(out), &standard_output) == 0 && target.st_dev == standard_output.st_dev &&
      target.st_ino == standard_output.st_ino) {
    options.report_path = "/proc/self/fd/" + std::to_string(fileno(out));
  }
  const int log = options.verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (out == nullptr || log < 0 || dup2(log, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "ostrelctl: standard output cannot be set up.\n");
    return ostrel::kCtlUsage;
  }
  close(log);
  ostrel::UseCFormatsForNumbersAndTimes();
  const int exit_code = ostrel::RunCtl(options, out, stderr);
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "ostrelctl: the result could not be written.\n");
  }
  return exit_code;
}
