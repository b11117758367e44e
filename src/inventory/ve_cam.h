#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/camera_facts.h"
#include "inventory/hw_item.h"
#include "inventory/programming_step.h"
#include "util/fixed_text.h"
#include "util/mutex.h"

namespace ostrel {

inline constexpr int MAX_PARAMS = 100;
inline constexpr std::size_t kParamValueCapacity = 400;
inline constexpr std::size_t kParamNameCapacity = 30;

// Record states.
enum CameraState : std::int32_t {
  kStateFree = 0,
  kStateReading = 1,
  kStateDiagnosedOk = 3,
  kStateDiagnosedWithIssues = 4,
  kStateBootLoader = 5,
  kStateFlashProblem = 6,
};

// The camera list's word for a state: "Reading", "Issues", "Trouble" (its firmware must be repaired), or
// "OK".
const char* StatusWord(std::int32_t state);

// Camera protocols.
enum CameraProtocol : std::int32_t { kProtocolUnknown = 0, kProtocolU3V = 1, kProtocolOwn = 2 };

// One property of the table.
struct ParamEntry {
  char value[kParamValueCapacity] = {};
  char name[kParamNameCapacity] = {};
  std::uint8_t used = 0;
  std::uint8_t is_verified = 0;
};

// A reason why this user cannot open a camera's USB device: the host-setup finding and its details.
struct UsbAccessProblem {
  std::int32_t issue = 0;
  std::string details;
};

// Everything known about one connected camera: a table of named text properties plus typed fields.
// Records are created once with the camera list and never move; the scan worker and the window thread
// share them. The record's lock guards the whole table and the two lists, so a reader never sees a name
// or value half written; the typed fields are atomics.
class veCam {
 public:
  veCam() = default;
  veCam(const veCam&) = delete;
  veCam& operator=(const veCam&) = delete;

  std::atomic<std::int32_t> state{kStateFree};
  std::atomic<std::int32_t> icon_state{0};
  std::atomic<std::int32_t> available_bandwidth{0};
  std::atomic<std::uint8_t> can_switch_to_u3v{0};
  std::atomic<std::uint8_t> can_switch_to_own{0};
  std::atomic<std::int32_t> protocol{kProtocolUnknown};

  // The camera's facts, copied under the record's lock.
  CameraFacts Facts() const;
  // Each fact is set with the property that shows it: the family of that name (the first two letters of
  // the model name) and "camera_family"; the USB link and "interface".
  void SetFamily(const std::string& name);
  void SetUsbLink(UsbLink link);
  void SetPcieLink(const PcieLink& link);
  void SetSupply(const SupplyReadings& readings);

  // Whether a property of that name is in the table.
  bool HasParam(std::string_view name) const;
  // Stores a value (cut at the first control or non-ASCII byte); a value of 400 or more characters prints
  // the CopyStr line and leaves the old value. Throws Error when the table is full.
  bool SetParamValue(const char* name, const char* value);
  bool SetParamValue(const char* name, const std::string& value) {
    return SetParamValue(name, value.c_str());
  }
  // Copies at most size - 1 characters, always terminated; false when the property is missing.
  bool GetParamValue(const char* name, char* buffer, std::size_t size) const;
  // The value as a text, empty when missing.
  std::string GetParam(const char* name) const;
  bool SetParamVerified(const char* name, bool flag);
  bool IsParamVerified(const char* name) const;
  // Empties the table and resets the facts, can_switch_to_u3v, can_switch_to_own, protocol and the broken
  // device's location.
  void ClearParams();
  // Copies of the used entries, front to back.
  std::vector<ParamEntry> CopyParams() const;

  void SetSerialNumber(const std::string& text);
  std::string GetSerialNumber() const;
  void SetLocPath(const std::string& text);
  std::string GetLocPath() const;
  void SetDevicePath(const std::string& text);
  std::string GetDevicePath() const;

  // 1 for the families programmed through the camera library, 2 for those programmed directly over USB3;
  // throws Error for any other family.
  int GetProgrammingWay() const;

  // The first step of that firmware kind, valid; a default record, not valid, when there is none.
  ProgrammingStep GetProgrammingStep(int kind) const;
  std::vector<ProgrammingStep> CopySteps() const;
  void SetSteps(std::vector<ProgrammingStep> steps);
  std::vector<HwItem> CopyHwItems() const;
  void SetHwItems(std::vector<HwItem> items);
  // Why this user cannot reach the camera's USB device (an issue id, 2701 or 2704, and its details), found
  // when its reading failed; 0 while nothing stops it.
  void SetHostAccess(const UsbAccessProblem& problem);
  UsbAccessProblem HostAccess() const;
  // Where the hardware report found the device a placeholder stands for (a camera in its boot loader or
  // with a broken flash): its repair goes to the device there and to no other. Empty for a camera.
  void SetBrokenDeviceLocation(const std::string& location);
  std::string BrokenDeviceLocation() const;

  // A parameter's text cut to at most max_chars characters, copied under the record's lock.
  std::string GetParamCut(const char* name, std::size_t max_chars) const;

 private:
  // Index of the entry with that name, or -1.
  int FindParam(std::string_view name) const REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::array<ParamEntry, MAX_PARAMS> params_ GUARDED_BY(mutex_){};
  std::vector<HwItem> hw_items_ GUARDED_BY(mutex_);
  std::vector<ProgrammingStep> steps_ GUARDED_BY(mutex_);
  UsbAccessProblem host_access_ GUARDED_BY(mutex_);
  std::string broken_device_location_ GUARDED_BY(mutex_);
  CameraFacts facts_ GUARDED_BY(mutex_);
};

}  // namespace ostrel
