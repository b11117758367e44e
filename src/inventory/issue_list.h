#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/fixed_text.h"
#include "util/mutex.h"

namespace ostrel {

class DebugOutput;
class veCam;

// Issue statuses and the parameter statuses derived from them.
enum IssueStatus : std::int32_t { kIssueWarning = 2, kIssueError = 3 };
enum ParamStatus : int { kParamNone = 0, kParamVerified = 1, kParamWarning = 2, kParamError = 3 };

// The statuses in words, for reports and scripts: "warning" or "error"; "verified", "warning", "error" or
// "none".
inline const char* IssueStatusWord(int status) {
  return status == kIssueError ? "error" : "warning";
}
inline const char* ParamStatusWord(int status) {
  switch (status) {
    case kParamVerified:
      return "verified";
    case kParamWarning:
      return "warning";
    case kParamError:
      return "error";
    default:
      return "none";
  }
}

inline constexpr std::size_t kMaxIssues = 50;

// One raised issue.
struct IssueRecord {
  bool active = false;
  std::int32_t status = 0;
  std::int32_t id = 0;
  std::string sn;
  FixedText<30> param_handle;
  bool is_internal = false;
  FixedText<300> details;
};

// The controller's issue list: the issues of the current scan cycle in the order they were raised, at
// most 50. The scan worker and the acquisition test raise issues while the window thread reads them, so
// every operation takes the list's lock.
class IssueList {
 public:
  explicit IssueList(DebugOutput* debug) : debug_(debug) {}

  // Stores one issue; false when the list is full (the dropped issue is said in the running log, not on the
  // debug channel).
  bool NewIssue(std::int32_t id, std::int32_t status, const char* sn, const char* param_handle,
                bool is_internal, const char* details);
  bool NewPublicIssue(std::int32_t id, std::int32_t status, const char* sn, const char* param_handle,
                      const char* details) {
    return NewIssue(id, status, sn, param_handle, false, details);
  }
  bool NewInternalIssue(std::int32_t id, std::int32_t status, const char* sn, const char* param_handle,
                        const char* details) {
    return NewIssue(id, status, sn, param_handle, true, details);
  }

  // An issue with this id for this camera; with an empty sn, for any camera or for the system.
  bool HasIssue(std::int32_t id, const std::string& sn) const;
  // The public issues of this camera the list holds.
  int CountPublicIssues(const std::string& sn) const;
  // 0 nothing known, 1 verified, 2 warning, 3 error: the status of the last issue raised for this
  // camera's parameter, unless the parameter is marked verified.
  int GetParamStatus(const veCam& camera, const char* name) const;

  // Empties the list at the start of a cycle.
  void Clear();
  std::size_t count() const;
  // Copies of the issues in the list, in the order raised.
  std::vector<IssueRecord> Snapshot() const;

 private:
  DebugOutput* debug_;
  mutable Mutex mutex_;
  IssueRecord slots_[kMaxIssues] GUARDED_BY(mutex_);
  std::size_t count_ GUARDED_BY(mutex_) = 0;
};

}  // namespace ostrel
