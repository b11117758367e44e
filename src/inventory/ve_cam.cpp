/*
 * Holds one camera's state behind a mutex: a table of named text parameters, typed facts,
 * programming steps and link items. The table fills from the front and its entries are dropped
 * only all together, by ClearParams, so the first unused entry ends every search. Methods that
 * read or change this state take the lock themselves and hand out copies, which stay usable after
 * another thread changes the camera.
 */
#include "inventory/ve_cam.h"

#include <cstring>

#include "inventory/camera_family.h"
#include "inventory/property_names.h"
#include "util/error.h"

namespace ostrel {

const char* StatusWord(std::int32_t state) {
  switch (state) {
    case kStateReading:
      return "Reading";
    case kStateDiagnosedWithIssues:
      return "Issues";
    case kStateBootLoader:
    case kStateFlashProblem:
      return "Trouble";
    // A state without a case of its own reads as "OK", so a new trouble state needs a case above.
    default:
      return "OK";
  }
}

namespace {

constexpr std::size_t kSerialChars = 19;
constexpr std::size_t kPathChars = 259;

}  // namespace

// Takes no lock itself: the caller must hold mutex_ and keep holding it while it uses the returned
// index.
int veCam::FindParam(std::string_view name) const {
  for (int i = 0; i < MAX_PARAMS && params_[i].used; ++i) {
    if (name == params_[i].name) {
      return i;
    }
  }
  return -1;
}

bool veCam::HasParam(std::string_view name) const {
  const MutexLock lock(mutex_);
  return FindParam(name) >= 0;
}

bool veCam::SetParamValue(const char* name, const char* value) {
  const MutexLock lock(mutex_);
  int index = FindParam(name != nullptr ? name : "");
  if (index < 0) {
    // Finds the first free entry; index ends at MAX_PARAMS when there is none. Only a new name can
    // fail this way, since a name already in the table is updated even when the table is full.
    for (index = 0; index < MAX_PARAMS && params_[index].used; ++index) {
    }
    if (index == MAX_PARAMS) {
      throw Error("SetParamValue - no empty space for new parameters - see MAX_PARAMS");
    }
    ParamEntry& entry = params_[index];
    CopyStr(entry.name, kParamNameCapacity, name);
    if (entry.name[0] == '\0') {
      // A name that does not fit is refused (the CopyStr line says why): an entry nobody can find
      // would only use up the table.
      return true;
    }
    // Set only once the name is stored. Until then the entry still marks the end of the table, so
    // a refused name leaves nothing for the searches to find.
    entry.used = 1;
  }
  // Only the value changes here; an existing entry keeps its verified mark.
  CopyStr(params_[index].value, kParamValueCapacity, value);
  return true;
}

bool veCam::GetParamValue(const char* name, char* buffer, std::size_t size) const {
  const MutexLock lock(mutex_);
  const int index = FindParam(name);
  if (index < 0) {
    // The buffer is left untouched when the parameter is missing, so the caller must check the
    // result before reading it.
    return false;
  }
  CopyCut(buffer, size, params_[index].value);
  return true;
}

std::string veCam::GetParam(const char* name) const {
  return GetParamCut(name, kParamValueCapacity - 1);
}

std::string veCam::GetParamCut(const char* name, std::size_t max_chars) const {
  const MutexLock lock(mutex_);
  const int index = FindParam(name);
  if (index < 0) {
    // A missing parameter and one with an empty value both come back as an empty string; HasParam
    // tells them apart.
    return {};
  }
  return std::string(params_[index].value).substr(0, max_chars);
}

bool veCam::SetParamVerified(const char* name, bool flag) {
  const MutexLock lock(mutex_);
  const int index = FindParam(name);
  if (index < 0) {
    // A mark needs an existing entry: verifying a parameter before its value was set has no effect
    // and returns false.
    return false;
  }
  params_[index].is_verified = flag ? 1 : 0;
  return true;
}

bool veCam::IsParamVerified(const char* name) const {
  const MutexLock lock(mutex_);
  const int index = FindParam(name);
  return index >= 0 && params_[index].is_verified != 0;
}

void veCam::ClearParams() {
  const MutexLock lock(mutex_);
  // Blank entries also drop the verified marks. The programming steps and link items are not
  // touched here; their setters replace them whole.
  params_.fill(ParamEntry{});
  can_switch_to_u3v = 0;
  can_switch_to_own = 0;
  protocol = kProtocolUnknown;
  host_access_ = {};
  broken_device_location_.clear();
  facts_ = {};
}

CameraFacts veCam::Facts() const {
  const MutexLock lock(mutex_);
  return facts_;
}

void veCam::SetFamily(const std::string& name) {
  SetParamValue(prop::kCameraFamily, name);
  // The lock is taken only after the text is stored, so text and typed fact change in two steps.
  // If storing the text throws because the table is full, the old family stays.
  const MutexLock lock(mutex_);
  facts_.family = FindCameraFamily(name);
}

void veCam::SetUsbLink(UsbLink link) {
  SetParamValue(prop::kInterface, UsbLinkText(link));
  const MutexLock lock(mutex_);
  facts_.usb_link = link;
}

void veCam::SetPcieLink(const PcieLink& link) {
  const MutexLock lock(mutex_);
  facts_.pcie_link = link;
}

void veCam::SetSupply(const SupplyReadings& readings) {
  const MutexLock lock(mutex_);
  facts_.supply = readings;
}

void veCam::SetHostAccess(const UsbAccessProblem& problem) {
  const MutexLock lock(mutex_);
  host_access_ = problem;
}

UsbAccessProblem veCam::HostAccess() const {
  const MutexLock lock(mutex_);
  return host_access_;
}

void veCam::SetBrokenDeviceLocation(const std::string& location) {
  const MutexLock lock(mutex_);
  broken_device_location_ = location;
}

std::string veCam::BrokenDeviceLocation() const {
  const MutexLock lock(mutex_);
  return broken_device_location_;
}

std::vector<ParamEntry> veCam::CopyParams() const {
  const MutexLock lock(mutex_);
  std::vector<ParamEntry> copy;
  for (int i = 0; i < MAX_PARAMS && params_[i].used; ++i) {
    copy.push_back(params_[i]);
  }
  return copy;
}

void veCam::SetSerialNumber(const std::string& text) {
  if (text.empty()) {
    // An empty text keeps the serial number already known instead of erasing it.
    return;
  }
  // Cut to the length GetSerialNumber returns: of a 24-character text the first 19 are kept.
  SetParamValue(prop::kSerialNumber, text.substr(0, kSerialChars));
}

std::string veCam::GetSerialNumber() const {
  return GetParamCut(prop::kSerialNumber, kSerialChars);
}

void veCam::SetLocPath(const std::string& text) {
  SetParamValue(prop::kDeviceLocPath, text);
}

std::string veCam::GetLocPath() const {
  // The 259-character limit is applied on reading; SetLocPath passes its text on uncut.
  return GetParamCut(prop::kDeviceLocPath, kPathChars);
}

void veCam::SetDevicePath(const std::string& text) {
  SetParamValue(prop::kDevicePath, text);
}

std::string veCam::GetDevicePath() const {
  return GetParamCut(prop::kDevicePath, kPathChars);
}

int veCam::GetProgrammingWay() const {
  // Works on a copy of the facts, so the lock is already released here. The family is null after
  // ClearParams until SetFamily finds one, and the call then throws.
  if (const CameraFamily* family = Facts().family) {
    return family->programming_way;
  }
  throw Error(
      "veCam::GetProgrammingWay cannot determine the camera programming way by the camera family name");
}

ProgrammingStep veCam::GetProgrammingStep(int kind) const {
  const MutexLock lock(mutex_);
  for (const ProgrammingStep& step : steps_) {
    if (step.updater_par == kind) {
      ProgrammingStep copy = step;
      // Marks the copy, not the stored step, as found. The first step with the kind wins; without
      // a match the default record returned below has valid false, which callers must check before
      // using its fields.
      copy.valid = true;
      return copy;
    }
  }
  return ProgrammingStep{};
}

std::vector<ProgrammingStep> veCam::CopySteps() const {
  const MutexLock lock(mutex_);
  return steps_;
}

void veCam::SetSteps(std::vector<ProgrammingStep> steps) {
  const MutexLock lock(mutex_);
  steps_ = std::move(steps);
}

std::vector<HwItem> veCam::CopyHwItems() const {
  const MutexLock lock(mutex_);
  return hw_items_;
}

void veCam::SetHwItems(std::vector<HwItem> items) {
  const MutexLock lock(mutex_);
  hw_items_ = std::move(items);
}

}  // namespace ostrel
