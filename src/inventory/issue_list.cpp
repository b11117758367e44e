/*
 * Keeps the issues of a cycle in a fixed array whose first count_ slots are live, and answers
 * every query by scanning or copying those slots under the list's lock. NewIssue fills the next
 * slot. GetParamStatus combines the list with the verified marks that the camera itself holds.
 */
#include "inventory/issue_list.h"

#include "inventory/ve_cam.h"
#include "platform/debug_output.h"
#include "util/running_log.h"

namespace ostrel {

bool IssueList::NewIssue(std::int32_t id, std::int32_t status, const char* sn, const char* param_handle,
                         bool is_internal, const char* details) {
  const std::string serial = sn != nullptr ? sn : "";
  bool stored = false;
  {
    const MutexLock lock(mutex_);
    if (count_ < kMaxIssues) {
      if (debug_ != nullptr) {
        debug_->OutputDebugStringA(Format("NewIssue found on camera %s, diag_id:%d, private:%d\n",
                                          serial.c_str(), id, is_internal ? 1 : 0)
                                       .c_str());
      }
      // Slots are reused after Clear, which leaves old contents in place, so every field has to be
      // written here, including those whose argument is null.
      IssueRecord& slot = slots_[count_];
      slot.status = status;
      slot.id = id;
      slot.active = true;
      slot.param_handle = param_handle != nullptr ? param_handle : "";
      slot.sn = serial;
      slot.is_internal = is_internal;
      slot.details = details != nullptr ? details : "";
      ++count_;
      stored = true;
    }
  }
  if (!stored) {
    // The list keeps its 50, but what it drops is said in the running log (not on the debug channel, whose
    // lines the report keeps as they are).
    Log("NewIssue dropped on camera %s, diag_id:%d: the issue list already holds %zu issues\n",
        serial.c_str(), id, kMaxIssues);
  }
  return stored;
}

bool IssueList::HasIssue(std::int32_t id, const std::string& sn) const {
  const MutexLock lock(mutex_);
  for (std::size_t i = 0; i < count_; ++i) {
    if (slots_[i].id == id && (sn.empty() || slots_[i].sn == sn)) {
      return true;
    }
  }
  return false;
}

int IssueList::CountPublicIssues(const std::string& sn) const {
  const MutexLock lock(mutex_);
  int count = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    // The conditional covers the whole && chain, so an issue adds 1 only when it is active, public
    // and of this camera.
    count += slots_[i].active && !slots_[i].is_internal && slots_[i].sn == sn ? 1 : 0;
  }
  return count;
}

int IssueList::GetParamStatus(const veCam& camera, const char* name) const {
  // The serial is read before the list's lock is taken and the verified mark after it is released,
  // so this method never holds the list's lock while calling into the camera.
  const std::string serial = camera.GetSerialNumber();
  int result = kParamNone;
  {
    const MutexLock lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (slots_[i].sn == serial && slots_[i].param_handle == name) {
        // The scan goes on after a match so that the latest issue wins: an error (3) followed by a
        // warning (2) gives 2.
        result = slots_[i].status;
      }
    }
  }
  return camera.IsParamVerified(name) ? kParamVerified : result;
}

void IssueList::Clear() {
  const MutexLock lock(mutex_);
  // Readers stop at count_, so resetting it is enough to hide the old records.
  count_ = 0;
}

std::size_t IssueList::count() const {
  const MutexLock lock(mutex_);
  return count_;
}

std::vector<IssueRecord> IssueList::Snapshot() const {
  const MutexLock lock(mutex_);
  return std::vector<IssueRecord>(slots_, slots_ + count_);
}

}  // namespace ostrel
