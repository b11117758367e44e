/*
 * Turns the command line into a CtlOptions, or into a sentence saying what is wrong with it. One
 * pass over the arguments stores the options and gathers the other words; then the command is
 * taken from the first word, and the checks after it refuse options that belong to another
 * command. The order of those checks decides which problem is told when there are several.
 */
#include "app/ctl_options.h"

#include <algorithm>
#include <array>

#include "inventory/firmware_kinds.h"

namespace ostrel {

namespace {

constexpr std::array<const char*, 8> kCommands = {"list",   "diagnose", "updates", "update",
                                                  "report", "metrics",  "replay",  "record"};

// One of the command line's firmware kinds, by its name.
bool IsKind(const std::string& text) {
  // The match is exact, case included, against the names in the firmware kind list.
  const FirmwareKindList kinds;
  return std::any_of(kinds.entries().begin(), kinds.entries().end(),
                     [&](const FirmwareKindEntry& entry) { return entry.name == text; });
}

}  // namespace

// Stops at the first problem. `options` then holds what was read up to that point, and main still
// uses its command and json to shape the error document.
std::string ParseCtlOptions(const std::vector<std::string>& arguments, CtlOptions& options) {
  options = CtlOptions{};
  std::vector<std::string> plain;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Takes the next argument as the option's value and steps `i` past it, so the loop does not
    // read it again. At the end of the line, or before an empty argument, it gives null and leaves
    // `i` alone.
    const auto value = [&]() -> const std::string* {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        return nullptr;
      }
      return &arguments[++i];
    };
    // Ends the parsing at once, so later arguments are not checked. An empty command with no
    // problem is what makes main print the usage text.
    if (argument == "--help" || argument == "-h") {
      options.command.clear();
      return {};
    } else if (argument == "--version") {
      options.command.clear();
      options.version = true;
      return {};
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "--yes") {
      options.yes = true;
    } else if (argument == "--offline") {
      options.offline = true;
    } else if (argument == "--allow-older") {
      options.allow_older = true;
    } else if (argument == "--textfile") {
      const std::string* folder = value();
      if (folder == nullptr) {
        return "--textfile needs the folder of node_exporter's textfile collector.";
      }
      options.textfile_folder = *folder;
    } else if (argument == "--state") {
      const std::string* file = value();
      if (file == nullptr) {
        return "--state needs the file that keeps the cameras seen.";
      }
      options.state_file = *file;
    } else if (argument == "--world") {
      const std::string* folder = value();
      if (folder == nullptr) {
        return "--world needs the folder to write the world into.";
      }
      options.world_folder = *folder;
    } else if (argument == "--camera") {
      const std::string* serial = value();
      if (serial == nullptr) {
        return "--camera needs the camera's serial number.";
      }
      options.camera = *serial;
    } else if (argument == "--kind") {
      const std::string* kind = value();
      if (kind == nullptr || !IsKind(*kind)) {
        return "--kind needs a firmware kind: CPU1 CPU2 CPU3 CPU4 CPU5 FPGA1 FPGA2 U3VMAN U3VMOD MMDESC.";
      }
      options.kinds.push_back(*kind);
    } else if (argument == "--file") {
      const std::string* kind = value();
      if (kind == nullptr || !IsKind(*kind)) {
        return "--file needs a firmware kind and a file.";
      }
      // The second call takes the argument after the kind: "--file FPGA1 a.bin" stores the pair
      // FPGA1, a.bin and uses up three arguments.
      const std::string* file = value();
      if (file == nullptr) {
        return "--file " + *kind + " needs the file.";
      }
      options.files.emplace_back(*kind, *file);
    } else if (argument.size() > 1 && argument[0] == '-') {
      // A lone "-" is not an option and goes to the plain words.
      return "unknown option " + argument;
    } else {
      // Kept aside until the loop ends, so options may stand before or after the command.
      plain.push_back(argument);
    }
  }
  if (plain.empty()) {
    return "name a command.";
  }
  if (std::find(kCommands.begin(), kCommands.end(), plain[0]) == kCommands.end()) {
    return "unknown command " + plain[0];
  }
  options.command = plain[0];
  const bool record = options.command == "record";
  // A recording with --camera updates that camera, so it counts as an update here and needs --yes
  // as well: "record out --camera A1" gets as far as the last check and is refused there.
  const bool update = options.command == "update" || (record && !options.camera.empty());
  if (!update && !record &&
      (!options.camera.empty() || !options.kinds.empty() || !options.files.empty() || options.offline ||
       options.yes || options.allow_older)) {
    return "--camera, --kind, --file, --offline, --allow-older and --yes belong to the update command.";
  }
  // Without a camera, record only scans, so options that would steer an update are refused instead
  // of being ignored.
  if (record && options.camera.empty() &&
      (!options.kinds.empty() || !options.files.empty() || options.offline || options.yes ||
       options.allow_older)) {
    return "record updates only with --camera: --kind, --file, --offline, --allow-older and --yes go with "
           "it.";
  }
  if ((!options.textfile_folder.empty() || !options.state_file.empty()) && options.command != "metrics") {
    return "--textfile and --state belong to the metrics command.";
  }
  if (options.command == "metrics" && options.json) {
    return "metrics prints Prometheus' text format; --json does not apply.";
  }
  if (!options.world_folder.empty() && options.command != "replay") {
    return "--world belongs to the replay command.";
  }
  if (options.command == "replay") {
    if (plain.size() != 2 || options.world_folder.empty()) {
      return "replay needs the report and the world's folder: replay REPORT --world DIR.";
    }
    options.report_path = plain[1];
    // Replay is done here: options of the other commands were refused above, and the checks below
    // do not concern it.
    return {};
  }
  if (record) {
    if (plain.size() != 2) {
      return "record needs the recording's file: record FILE.";
    }
    options.record_path = plain[1];
  } else if (plain.size() > (options.command == "report" ? 2u : 1u)) {
    // Only report may have a second word, its file; the remaining commands stand alone.
    return "too many arguments for " + options.command + ".";
  }
  if (options.command == "report" && plain.size() == 2) {
    options.report_path = plain[1];
  }
  // Only the update command can fail here, as record counts as an update only when it has a
  // camera.
  if (update && options.camera.empty()) {
    return "update needs the camera: --camera SN.";
  }
  // Checked last, so the user is asked to confirm only a command line that is otherwise accepted.
  if (update && !options.yes) {
    return "update changes the camera's firmware; add --yes to go ahead.";
  }
  return {};
}

}  // namespace ostrel
