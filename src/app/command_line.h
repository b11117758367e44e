#pragma once

#include <cstdint>
#include <string>

#include "inventory/firmware_kinds.h"

namespace ostrel {

// What the next plain argument is.
enum CommandLineExpect : std::int32_t {
  kExpectNothing = 0,
  kExpectForceKind = 1,
  kExpectFileKind = 2,
  kExpectFileName = 3,
  kExpectDiagPath = 4,
};

inline constexpr std::size_t kDiagPathCapacity = 520;

// Exit codes of the window program beside 0 (a normal end), 1 (another of the maker's programs holds the
// cameras), 2 (unattended firmware programming failed) and 3 (the simulated world cannot be used).
inline constexpr int kExitReportNotWritten = 5;  // the unattended run's report could not be written
inline constexpr int kExitNoWorkingFolder = 6;   // an installed program's working folder cannot be used
inline constexpr int kExitNoDisplay = 7;         // the window cannot be shown: no display, and no -hide_ui

inline constexpr const char* kUsageText =
    "Usage: ./Ostrel [-autoclose] [-hide_ui] [-disable_bw] [-save_diag [-diag_path <filename>]] [-offline] "
    "[-do-emergency-fw-update] [-fw-prog-force CPU1|CPU2|CPU3|CPU4|CPU5|FPGA1|FPGA2|U3VMAN|U3VMOD|MMDESC]... "
    "[-fw-file CPU1|CPU2|CPU3|CPU4|CPU5|FPGA1|FPGA2|U3VMAN|U3VMOD|MMDESC <filename>]...\n";

// The options of the run, the process exit code and the firmware-kind list: one instance for the whole
// run, read by the window, the camera controller and the firmware update flow.
struct OSTREL_CommandLine {
  std::uint8_t autosolve = 0;  // recorded; nothing acts on it
  std::uint8_t autoclose = 0;
  std::uint8_t disable_bw = 0;
  std::uint8_t hide_ui = 0;
  std::uint8_t save_diag = 0;
  std::uint8_t diag_path_given = 0;
  std::uint8_t fw_cpu_no_sign = 0;
  std::int32_t exit_code = 0;
  std::int32_t expect = kExpectNothing;
  std::uint8_t emergency_fw_update = 0;
  std::int32_t fw_file_kind = 0;
  std::uint8_t offline = 0;
  std::uint8_t hwifno_install_drv = 0;
  char diag_path[kDiagPathCapacity] = {};
  FirmwareKindList firmwares;
  // Where a report goes when no path is given: the working folder, or an installed program's user's
  // documents folder.
  std::string default_report_path = "ostrel_report.xml";

  // One argument after the program name; an option comes without its leading '-' or '/'.
  void ParseArgument(const std::string& text, bool is_option, bool is_last);
  // Every argument after the program name, in order.
  void Parse(int argc, const char* const* argv);

  // The firmware-kind operations on the list.
  std::int32_t GetFWTypeFromCMD(const std::string& text) const { return firmwares.GetFWTypeFromCMD(text); }
  void EnableForceProg(std::int32_t kind) { firmwares.EnableForceProg(kind); }
  void SetFWFileName(std::int32_t kind, const std::string& file) { firmwares.SetFWFileName(kind, file); }
  bool IsFW_Prog_Force(std::int32_t kind) const { return firmwares.IsFW_Prog_Force(kind); }
  std::string GetFW_File(std::int32_t kind) const { return firmwares.GetFW_File(kind); }
};

}  // namespace ostrel
