#include "app/command_line.h"

#include <algorithm>
#include <iterator>

#include "util/fixed_text.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// One row of the option table. A null flag marks an option that acts only through the values after
// it, such as fw-file.
struct FlagOption {
  const char* name;
  std::uint8_t OSTREL_CommandLine::*flag;
  std::int32_t expect;  // what the option makes the next plain argument, or -1 for "unchanged"
};

// Checked in this order; the first match wins.
constexpr FlagOption kOptions[] = {
    {"autosolve", &OSTREL_CommandLine::autosolve, -1},
    {"autoclose", &OSTREL_CommandLine::autoclose, -1},
    {"disable_bw", &OSTREL_CommandLine::disable_bw, -1},
    {"hide_ui", &OSTREL_CommandLine::hide_ui, -1},
    {"save_diag", &OSTREL_CommandLine::save_diag, -1},
    {"diag_path", &OSTREL_CommandLine::diag_path_given, kExpectDiagPath},
    {"fw-file", nullptr, kExpectFileKind},
    {"fw-cpu-no-sign", &OSTREL_CommandLine::fw_cpu_no_sign, -1},
    {"fw-prog-force", nullptr, kExpectForceKind},
    {"do-emergency-fw-update", &OSTREL_CommandLine::emergency_fw_update, -1},
    {"offline", &OSTREL_CommandLine::offline, -1},
    {"hwifno-install-drv", &OSTREL_CommandLine::hwifno_install_drv, -1},
};

}  // namespace

void OSTREL_CommandLine::ParseArgument(const std::string& text, bool is_option, bool /*is_last*/) {
  if (is_option) {
    for (const FlagOption& option : kOptions) {
      if (text == option.name) {
        if (option.flag != nullptr) {
          this->*option.flag = 1;
        }
        // Options with -1 leave a pending value pending: in "-diag_path -offline r.xml" the last
        // argument still becomes the report path.
        if (option.expect >= 0) {
          expect = option.expect;
        }
        return;
      }
    }
    Log("%s", kUsageText);
    return;
  }

  switch (expect) {
    case kExpectForceKind:
      EnableForceProg(GetFWTypeFromCMD(text));
      expect = kExpectNothing;
      break;
    case kExpectFileKind:
      fw_file_kind = GetFWTypeFromCMD(text);
      expect = kExpectFileName;
      break;
    case kExpectFileName:
      SetFWFileName(fw_file_kind, text);
      expect = kExpectNothing;
      break;
    case kExpectDiagPath:
      // A cut path would name another file: a path that does not fit is refused, and the report keeps
      // its default name.
      if (text.size() >= kDiagPathCapacity) {
        // The capacity of 520 counts the terminating zero: 519 characters fit, 520 are refused.
        Log("The report path after -diag_path is longer than %d characters and is ignored\n",
            static_cast<int>(kDiagPathCapacity - 1));
        diag_path_given = 0;
      } else {
        CopyCut(diag_path, kDiagPathCapacity, text);
      }
      expect = kExpectNothing;
      break;
    default:
      Log("Unidentified parameter\n");
      expect = kExpectNothing;
      break;
  }
}

namespace {

// "/" before one of the option words is the option (the Windows way of writing it); before anything else it
// begins an absolute path, as on Linux.
bool IsOptionWord(const std::string& word) {
  return std::any_of(std::begin(kOptions), std::end(kOptions),
                     [&word](const FlagOption& option) { return word == option.name; });
}

}  // namespace

void OSTREL_CommandLine::Parse(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i] != nullptr ? argv[i] : "";
    const bool is_option =
        !argument.empty() && (argument[0] == '-' || (argument[0] == '/' && IsOptionWord(argument.substr(1))));
    ParseArgument(is_option ? argument.substr(1) : argument, is_option, i == argc - 1);
  }
}

}  // namespace ostrel
