#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrel {

class veCam_Controller;

// What the scan cycle took and whether it ran to its end.
struct ScanOutcome {
  double seconds = 0;
  bool complete = true;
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

// A label value as the format writes it between its quotes: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);

}  // namespace ostrel
