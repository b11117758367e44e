/*
 * Turns the result of a scan cycle into Prometheus' text format and keeps the camera state that
 * outlives a run. Both documents open with the same run samples; MetricsDocument goes on to
 * cameras, links, firmware and issues, while FailedScanMetrics ends there. The text grows in one
 * Exposition, whose Take comes last. For the history, Read loads the state, Update compares it
 * with the cameras present, and Text gives the lines to store; MetricsDocument only reads it.
 * Files left by earlier runs go through ReadBounded, and what does not parse in them is passed
 * over without an error.
 */
#include "app/ctl_metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "app/ctl_documents.h"
#include "diagnostics/issue_catalogue.h"
#include "inventory/issue_ids.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "inventory/version.h"
#include "util/program_version.h"
#include "util/unique_fd.h"

namespace ostrel {

namespace {

// A number as the format writes it, whatever the locale.
std::string Number(double value) {
  std::array<char, 32> text{};
  // Without a precision, to_chars writes the shortest text that reads back as the same double, in
  // fixed or scientific form: 0.5 gives "0.5", 1700000000 gives "1.7e+09". LastSuccessIn reads
  // both forms.
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() ? std::string(text.data(), end) : "NaN";
}

// Any status other than error and warning is written as "info".
const char* SeverityWord(std::int32_t status) {
  return status == kIssueError ? "error" : status == kIssueWarning ? "warning" : "info";
}

// The exposition: each family's HELP and TYPE once, before its samples.
class Exposition {
 public:
  // Call it once per name and directly before that name's samples, since the format wants a
  // family's lines together. The help text goes in unescaped, so it must hold no line feed or
  // backslash.
  void Family(const char* name, const char* type, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // Without labels the braces are left out, giving "name 1"; with them the line reads
  // name{serial="A1",component="B"} 1. LastSuccessIn relies on the space that directly follows an
  // unlabelled name.
  void Sample(const char* name, const std::vector<std::pair<const char*, std::string>>& labels,
              double value) {
    text_ += name;
    if (!labels.empty()) {
      text_ += "{";
      for (std::size_t i = 0; i < labels.size(); ++i) {
        text_ += std::string(i == 0 ? "" : ",") + labels[i].first + "=\"" +
                 EscapeLabelValue(labels[i].second) + "\"";
      }
      text_ += "}";
    }
    text_ += " " + Number(value) + "\n";
  }
  // Moves the text out, so the object is not to be used after it.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

namespace {

// At most `capacity` bytes of the regular file `path`; none for anything else. It is opened without waiting
// and read only when it is a regular file: a FIFO or a device put at the name never holds the run.
std::optional<std::string> ReadBounded(const std::string& path, std::size_t capacity) {
  // O_NONBLOCK keeps open from waiting for a FIFO's writer, O_NOFOLLOW refuses a symbolic link as
  // the last part of the path, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  // The check is made on the open descriptor, not on the path, so the file tested is the one read
  // even if the name is replaced meanwhile.
  if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  std::string text(capacity, '\0');
  std::size_t length = 0;
  // read may return fewer bytes than asked for, so it is repeated until the buffer is full or it
  // returns 0 or less. A file longer than the capacity is cut there.
  for (ssize_t n = 0;
       length < text.size() && (n = read(fd.get(), text.data() + length, text.size() - length)) > 0;) {
    length += static_cast<std::size_t>(n);
  }
  text.resize(length);
  return text;
}

// A serial number the state keeps: one word of its lines, and printable ASCII, as a camera's texts are
// (another program may have written the file; Prometheus takes only UTF-8 label values).
bool IsKeptSerial(const std::string& serial) {
  // Bytes from 0x80 up fail whether char is signed or not: as negative values they are not above '
  // ', as positive ones not below 0x7F. The space is refused because it separates the fields of a
  // state line.
  return !serial.empty() && serial.size() <= 64 &&
         std::all_of(serial.begin(), serial.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace

CameraHistory CameraHistory::Read(const std::string& file) {
  CameraHistory history;
  const std::optional<std::string> read = ReadBounded(file, kMaxFileBytes);
  if (!read) {
    return history;
  }
  const std::string& text = *read;
  std::size_t at = 0;
  while (at < text.size() && history.cameras_.size() < kMaxCameras) {
    // A last line without a line feed ends at the text's end; `at` then becomes size + 1 and the
    // loop stops.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    // With fewer than two spaces `second` is npos and the line is skipped, so the substrings below
    // have valid bounds.
    if (second == std::string::npos || !IsKeptSerial(line.substr(0, first))) {
      continue;
    }
    std::uint64_t gone = 0;
    const char* number = line.data() + second + 1;
    const auto [parsed, error] = std::from_chars(number, line.data() + line.size(), gone);
    const std::string present = line.substr(first + 1, second - first - 1);
    // The number must reach the line's end: "A1 1 3" is kept as present and gone 3 times, while
    // "A1 1 3x", "A1 1 3 4", an empty count and one too large for 64 bits are skipped.
    if (error != std::errc() || parsed != line.data() + line.size() || (present != "0" && present != "1")) {
      continue;
    }
    // When a serial number occurs twice, the later line wins.
    history.cameras_[line.substr(0, first)] = Camera{present == "1", gone};
  }
  return history;
}

// Call it once per run, with the full list of cameras seen. Only the step from present to missing
// counts: seen, missing, missing, seen again leaves gone at 1, and the next absence makes it 2.
void CameraHistory::Update(const std::vector<std::string>& present) {
  for (auto& [serial, camera] : cameras_) {
    const bool now = std::find(present.begin(), present.end(), serial) != present.end();
    if (camera.present && !now) {
      ++camera.gone;
    }
    camera.present = now;
  }
  for (const std::string& serial : present) {
    // A newcomer starts present with no disappearances; try_emplace leaves a known camera's count
    // alone. Once kMaxCameras are held, new serial numbers are ignored while the known ones are
    // still followed.
    if (cameras_.size() < kMaxCameras && IsKeptSerial(serial)) {
      cameras_.try_emplace(serial, Camera{true, 0});
    }
  }
}

// Writes the lines Read parses, sorted by serial number as the map is. A line takes at most 64 + 3
// + 20 + 1 = 88 bytes, so 4096 cameras need 360448 bytes and fit within kMaxFileBytes.
std::string CameraHistory::Text() const {
  std::string text;
  for (const auto& [serial, camera] : cameras_) {
    text += serial + (camera.present ? " 1 " : " 0 ") + std::to_string(camera.gone) + "\n";
  }
  return text;
}

namespace {

// Shared by RunSamples, which writes the sample, and LastSuccessIn, which looks for it in an
// earlier file; the two must agree on the name.
constexpr const char* kLastSuccess = "ostrel_last_successful_scan_timestamp_seconds";

// Ostrel's version, whether the run scanned to its end (and why not), and when.
void RunSamples(Exposition& out, const ScanOutcome& scan) {
  out.Family("ostrel_info", "gauge", "Ostrel's version.");
  out.Sample("ostrel_info", {{"version", kProgramVersion}}, 1);
  out.Family("ostrel_scan_success", "gauge", "1 when the scan cycle ran to its end, 0 when it was stopped.");
  out.Sample("ostrel_scan_success", {}, scan.complete ? 1 : 0);
  out.Family("ostrel_scan_failure_info", "gauge", "Why the run did not scan to its end, when it did not.");
  // A complete run leaves this family with its HELP and TYPE but no sample.
  if (!scan.complete) {
    out.Sample("ostrel_scan_failure_info", {{"reason", scan.failure}}, 1);
  }
  out.Family("ostrel_last_scan_timestamp_seconds", "gauge",
             "When the run ended, in seconds since the epoch.");
  out.Sample("ostrel_last_scan_timestamp_seconds", {}, scan.finished_at);
  out.Family(kLastSuccess, "gauge",
             "When the last run that scanned to its end ended, in seconds since the epoch.");
  // Left out rather than written as 0 when no successful scan is known, since 0 would read as a
  // time in 1970.
  if (scan.last_success_at) {
    out.Sample(kLastSuccess, {}, *scan.last_success_at);
  }
}

}  // namespace

std::string FailedScanMetrics(const ScanOutcome& scan) {
  Exposition out;
  RunSamples(out, scan);
  return out.Take();
}

std::optional<double> LastSuccessIn(const std::string& metrics_file) {
  const std::optional<std::string> read = ReadBounded(metrics_file, CameraHistory::kMaxFileBytes);
  if (!read) {
    return std::nullopt;
  }
  const std::string& text = *read;
  // The line feed before the name and the space after it match only the sample's own line. In the
  // HELP and TYPE lines the name follows a space instead.
  const std::string head = std::string("\n") + kLastSuccess + " ";
  const std::size_t at = text.find(head);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  double seconds = 0;
  const char* first = text.data() + at + head.size();
  // The search starts one past `at`, because `at` is the line feed that opens the sample's line
  // and would be found again.
  const char* last = text.data() + std::min(text.find('\n', at + 1), text.size());
  const auto [end, error] = std::from_chars(first, last, seconds);
  // The value must fill the rest of the line and be above 0; NaN fails that comparison, so it also
  // gives none.
  return error == std::errc() && end == last && seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
}

std::string MetricsDocument(veCam_Controller& controller, const ScanOutcome& scan,
                            const CameraHistory* history) {
  const std::vector<const veCam*> cameras = ListedCameras(controller);
  const std::vector<IssueRecord> issues = controller.issues.Snapshot();
  Exposition out;

  RunSamples(out, scan);
  out.Family("ostrel_scan_duration_seconds", "gauge", "How long the scan cycle took.");
  out.Sample("ostrel_scan_duration_seconds", {}, scan.seconds);
  bool unreachable = false;
  for (const IssueRecord& issue : issues) {
    // The server counts as reachable unless the cycle raised this issue; nothing is asked of the
    // server here.
    unreachable = unreachable || issue.id == issue_id::kServerUnreachable;
  }
  out.Family("ostrel_update_server_reachable", "gauge", "1 when the update server answered the scan cycle.");
  out.Sample("ostrel_update_server_reachable", {}, unreachable ? 0 : 1);

  out.Family("ostrel_cameras", "gauge", "Cameras present.");
  out.Sample("ostrel_cameras", {}, static_cast<double>(cameras.size()));
  out.Family("ostrel_camera_info", "gauge", "A camera present, with its identity.");
  for (const veCam* camera : cameras) {
    out.Sample("ostrel_camera_info",
               {{"serial", camera->GetSerialNumber()},
                {"model", camera->GetParam(prop::kModelName)},
                {"interface", camera->GetParam(prop::kInterface)},
                {"family", camera->GetParam(prop::kCameraFamily)}},
               1);
  }
  // Without a history the whole family is absent. With one, cameras now missing are written too,
  // and the counts are taken as they stand, so Update has to run first for this cycle's absences
  // to show.
  if (history != nullptr) {
    out.Family("ostrel_camera_disappearances_total", "counter",
               "How often a camera seen by an earlier run was missing from the next one.");
    for (const auto& [serial, camera] : history->cameras()) {
      out.Sample("ostrel_camera_disappearances_total", {{"serial", serial}},
                 static_cast<double>(camera.gone));
    }
  }
  out.Family("ostrel_camera_usb_version", "gauge", "The USB version a USB camera's link runs at.");
  for (const veCam* camera : cameras) {
    // A camera whose link is unknown gets no sample; a known link other than kUsb3 is written as
    // 2.
    if (const UsbLink link = camera->Facts().usb_link; link != UsbLink::kUnknown) {
      out.Sample("ostrel_camera_usb_version", {{"serial", camera->GetSerialNumber()}},
                 link == UsbLink::kUsb3 ? 3.0 : 2.0);
    }
  }
  out.Family("ostrel_camera_pcie_link_generation", "gauge",
             "The PCI Express generation a camera's link runs at.");
  for (const veCam* camera : cameras) {
    const std::optional<PcieLink> link = camera->Facts().pcie_link;
    // Tests whether a generation was found, not its value: a camera without a PCI Express link, or
    // whose speed maps to no generation, gets no sample.
    if (const std::optional<int> generation = link ? PcieGeneration(link->speed_gts) : std::nullopt) {
      out.Sample("ostrel_camera_pcie_link_generation", {{"serial", camera->GetSerialNumber()}}, *generation);
    }
  }
  // The member pointer selects which lane count is written, so both families share one loop. A
  // count of 0 or less is taken as not known and gives no sample.
  const auto widths = [&](const char* name, long PcieLink::*lanes, const char* help) {
    out.Family(name, "gauge", help);
    for (const veCam* camera : cameras) {
      if (const std::optional<PcieLink> link = camera->Facts().pcie_link; link && (*link).*lanes > 0) {
        out.Sample(name, {{"serial", camera->GetSerialNumber()}}, static_cast<double>((*link).*lanes));
      }
    }
  };
  widths("ostrel_camera_pcie_link_width_lanes", &PcieLink::width,
         "The lanes a PCI Express camera's link uses.");
  widths("ostrel_camera_pcie_link_max_width_lanes", &PcieLink::max_width,
         "The lanes a PCI Express camera's link could use.");

  // Each component a camera shows, or the server offers for it.
  struct Component {
    // Not owned: it points to a camera from ListedCameras, and `name` to an entry of
    // UpdateComponents.
    const veCam* camera;
    const char* name;
    std::string current, available;
    bool outdated;
    bool broken;  // the camera's firmware is broken (its placeholder's "(invalid)")
  };
  // Gathered once, because three families below walk the same components and the samples of one
  // family must not be mixed with another's.
  std::vector<Component> components;
  for (const veCam* camera : cameras) {
    for (const char* component : UpdateComponents) {
      std::string current = camera->GetParam(component);
      // The offered version is a property of its own, named after the component plus a suffix.
      // InFormOf needs `current`, so that is read first and moved away only at the end.
      std::string available =
          InFormOf(camera->GetParam((std::string(component) + prop::kAvailSuffix).c_str()), current);
      if (!current.empty() || !available.empty()) {
        // Out of date as the update decides it: a warning on the component's property.
        const std::int32_t status = controller.issues.GetParamStatus(*camera, component);
        components.push_back({camera, component, std::move(current), std::move(available),
                              status == kParamWarning, status == kParamError});
      }
    }
  }
  out.Family("ostrel_camera_firmware_info", "gauge",
             "A firmware component of a camera, with its version and the version the update server offers.");
  for (const Component& component : components) {
    out.Sample("ostrel_camera_firmware_info",
               {{"serial", component.camera->GetSerialNumber()},
                {"component", component.name},
                {"version", component.current},
                {"available", component.available}},
               1);
  }
  out.Family("ostrel_camera_firmware_up_to_date", "gauge",
             "1 when a camera's firmware component is up to date, 0 when a newer version is offered or the "
             "firmware is broken.");
  for (const Component& component : components) {
    out.Sample("ostrel_camera_firmware_up_to_date",
               {{"serial", component.camera->GetSerialNumber()}, {"component", component.name}},
               component.outdated || component.broken ? 0 : 1);
  }
  out.Family(
      "ostrel_camera_firmware_offered_older", "gauge",
      "1 when the update server offers an older version of a camera's firmware component than the camera "
      "holds (an update programs it only when asked for), else 0.");
  for (const Component& component : components) {
    // Decided by comparing the two versions, not from the property's status, so it is independent
    // of the family above.
    out.Sample("ostrel_camera_firmware_offered_older",
               {{"serial", component.camera->GetSerialNumber()}, {"component", component.name}},
               IsOfferedOlder(component.current, component.available) ? 1 : 0);
  }

  // Issues raised more than once alike are counted.
  std::map<std::tuple<std::int32_t, std::string, std::int32_t, bool>, int> counted;
  // Keyed by camera and id alone. Two records with the same camera and id, one a warning and one
  // an error, make two ostrel_issues samples of 1 but one sample of 2 here.
  std::map<std::pair<std::string, std::int32_t>, int> host_setup;
  for (const IssueRecord& issue : issues) {
    ++counted[{issue.id, issue.sn, issue.status, issue.is_internal}];
    if (IsHostSetupIssue(issue.id)) {
      ++host_setup[{issue.sn, issue.id}];
    }
  }
  out.Family("ostrel_issues", "gauge",
             "Issues of the scan cycle, by id, camera (empty: the PC), severity and whether internal.");
  // The map's key holds exactly the labels written, so no label set appears twice, which
  // Prometheus would reject.
  for (const auto& [key, count] : counted) {
    const auto& [id, serial, status, internal] = key;
    out.Sample("ostrel_issues",
               {{"id", std::to_string(id)},
                {"camera", serial},
                {"severity", SeverityWord(status)},
                {"internal", internal ? "true" : "false"}},
               count);
  }
  out.Family(
      "ostrel_host_setup_findings", "gauge",
      "Findings of how this Linux PC is set up for the cameras, by camera (empty: the PC) and issue id.");
  for (const auto& [key, count] : host_setup) {
    out.Sample("ostrel_host_setup_findings", {{"camera", key.first}, {"id", std::to_string(key.second)}},
               count);
  }
  return out.Take();
}

}  // namespace ostrel
