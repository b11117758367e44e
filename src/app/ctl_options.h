#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ostrel {

// ostrelctl's exit codes; the first three are the window's own.
enum CtlExit : int {
  kCtlDone = 0,
  kCtlCamerasHeld = 1,  // another of the maker's programs, or another application, holds the cameras
  kCtlUpdateFailed = 2,
  kCtlBadWorld = 3,  // the simulated world cannot be used
  kCtlUsage = 4,
  kCtlReportNotWritten = 5,  // also a report that cannot be replayed
  kCtlNoWorkingFolder = 6,   // an installed program's working folder cannot be used
  kCtlStopped = -1,          // a signal stopped the run: it ends with 128 and the signal's number
};

inline constexpr const char* kCtlUsageText =
    "Usage: ostrelctl [--json] [--verbose] COMMAND     (ostrelctl --help, ostrelctl --version)\n"
    "  list                         the cameras with their properties and verified marks\n"
    "  diagnose                     the issues with their solutions, and each camera's connection chain\n"
    "  updates                      per camera and component: current, available, out of date\n"
    "  update --camera SN [--kind KIND]... [--file KIND FILE]... [--offline] [--allow-older] --yes\n"
    "                               updates the camera's firmware (the out-of-date components unless kinds\n"
    "                               are named; a file names its kind too); an offered version older than\n"
    "                               the camera's is programmed only with --allow-older\n"
    "  report [FILE]                saves the diagnostic report and prints its path\n"
    "  metrics [--textfile DIR] [--state FILE]\n"
    "                               the scan in Prometheus' text format, or written as DIR/ostrel.prom;\n"
    "                               FILE keeps the cameras seen, to count those gone since\n"
    "  replay REPORT --world DIR    writes the world of a saved report into DIR (DIR/scenario.xml and its\n"
    "                               update server's folder DIR/server) for OSTREL_SIM\n"
    "  record FILE [--camera SN [--kind KIND]... [--file KIND FILE]... [--offline] [--allow-older] --yes]\n"
    "                               records the USB3 session into FILE: the scan (and prints the "
    "diagnosis),\n"
    "                               or with --camera the scan and the camera's update\n"
    "KIND is one of CPU1 CPU2 CPU3 CPU4 CPU5 FPGA1 FPGA2 U3VMAN U3VMOD MMDESC.\n"
    "--json prints one JSON document (\"schema\": 1; not for metrics); --verbose puts the running log on\n"
    "standard error.\n"
    "Exit codes: 0 done, 1 the cameras are held by another program, 2 the update failed, 3 the simulated\n"
    "world cannot be used, 4 usage error, 5 the report or metrics file could not be written (replay: the\n"
    "report cannot be read or make a world, or the world cannot be written), 6 the working folder cannot be\n"
    "used.\n";

struct CtlOptions {
  std::string command;   // list, diagnose, updates, update, report, metrics, replay, record; empty for --help
  bool version = false;  // --version
  bool json = false;
  bool verbose = false;
  // update
  std::string camera;
  std::vector<std::string> kinds;
  std::vector<std::pair<std::string, std::string>> files;  // kind, file
  bool offline = false;
  bool allow_older = false;  // an offered version older than the camera's may be programmed
  bool yes = false;
  // report: the file to write; replay: the report to read
  std::string report_path;
  std::string record_path;  // record: the recording's file
  // replay: the world's folder
  std::string world_folder;
  // metrics: the node_exporter textfile collector's folder, and the file of the cameras seen before
  std::string textfile_folder;
  std::string state_file;
};

// Reads the arguments after the program name into `options`; empty when they make a command, else what is
// wrong with them, for the user.
std::string ParseCtlOptions(const std::vector<std::string>& arguments, CtlOptions& options);

}  // namespace ostrel
