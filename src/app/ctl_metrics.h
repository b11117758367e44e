#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class veCam_Controller;

// What the scan cycle took, whether it ran to its end and when, in seconds since the epoch.
struct ScanOutcome {
  double seconds = 0;
  bool complete = true;
  // Why a run did not scan to its end, a word: "camera_held" (an application held a camera), "stopped" (a
  // signal), "sibling_program", "working_folder", "world" (those three before any scan); empty when it did.
  std::string failure{};
  double finished_at = 0;
  // When the last run that scanned to its end finished: this one, or what the file of the last run says.
  std::optional<double> last_success_at{};
};

// The cameras earlier runs saw and how often each has gone away since it was first seen: the state that
// `ostrelctl metrics --state FILE` keeps between runs, a line each ("SERIAL PRESENT GONE").
class CameraHistory {
 public:
  static constexpr std::size_t kMaxCameras = 4096;
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  // The state in the file; none yet when it does not exist. Lines that are not the format's are passed over.
  static CameraHistory Read(const std::string& file);
  // A run that saw these cameras: one listed before and missing now has gone once more.
  void Update(const std::vector<std::string>& present);
  std::string Text() const;

  struct Camera {
    bool present = false;
    std::uint64_t gone = 0;
  };
  const std::map<std::string, Camera>& cameras() const { return cameras_; }

 private:
  std::map<std::string, Camera> cameras_;
};

// One scan cycle in Prometheus' text exposition format (version 0.0.4), every name with the ostrel_ prefix:
// the cameras present with their identity, their link (USB version, PCI Express generation and width), their
// firmware components with the versions offered and whether each is up to date, the issues by id, camera,
// severity and whether they are internal, the host-setup findings, the scan's duration and success, whether
// the update server answered, and Ostrel's version.
// With `history`, the disappearances of each camera it knows too.
std::string MetricsDocument(veCam_Controller& controller, const ScanOutcome& scan,
                            const CameraHistory* history = nullptr);

// The metrics of a run that could not scan at all: Ostrel's version, the failure and its reason, and the
// times, so that a stopped or failing watch is seen instead of the last good figures staying for ever.
std::string FailedScanMetrics(const ScanOutcome& scan);

// The time of the last successful scan that an earlier run's metrics file states; none without one.
std::optional<double> LastSuccessIn(const std::string& metrics_file);

// A label value as the format writes it between its quotes: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);

}  // namespace ostrel
