/*
 * Keeps one fixed table of firmware kinds and answers every request by a front-to-back search of
 * it. GetFWTypeFromCMD turns a name into a kind number, and that number is the key under which the
 * other methods set or read the force flag and the local file. A kind without an entry, such as
 * FW_FFS_REPAIR, gets a log line and the answer 0, false or an empty text.
 */
#include "inventory/firmware_kinds.h"

#include "util/running_log.h"

namespace ostrel {

// No method adds or removes entries later, so a pointer from Find does not go stale through a
// growing vector.
FirmwareKindList::FirmwareKindList()
    : entries_{{"CPU1", FW_CPU1},     {"CPU2", FW_CPU2},    {"CPU3", FW_CPU3},   {"CPU4", FW_CPU4},
               {"CPU5", FW_CPU5},     {"FPGA1", FW_FPGA1},  {"FPGA2", FW_FPGA2}, {"U3VMAN", FW_U3VMAN},
               {"U3VMOD", FW_U3VMOD}, {"MMDESC", FW_MMDESC}} {}

FirmwareKindEntry* FirmwareKindList::Find(std::int32_t kind) {
  for (FirmwareKindEntry& entry : entries_) {
    if (entry.kind == kind) {
      return &entry;
    }
  }
  return nullptr;
}

const FirmwareKindEntry* FirmwareKindList::Find(std::int32_t kind) const {
  // The cast only shares the search: the other Find changes nothing, and its result becomes const
  // again here.
  return const_cast<FirmwareKindList*>(this)->Find(kind);
}

std::int32_t FirmwareKindList::GetFWTypeFromCMD(const std::string& text) const {
  for (const FirmwareKindEntry& entry : entries_) {
    // The match is exact, including case: "FPGA1" gives 10, while "fpga1" ends at the log line and
    // 0, which is no entry's kind.
    if (entry.name == text) {
      return entry.kind;
    }
  }
  Log("Wrong firmware type selected GetFWTypeFromCMD by parameter %s\n", text.c_str());
  return 0;
}

void FirmwareKindList::EnableForceProg(std::int32_t kind) {
  if (FirmwareKindEntry* entry = Find(kind)) {
    entry->force = 1;
    return;
  }
  Log("Wrong firmware type selected EnableForceProg by parameter %d\n", kind);
}

void FirmwareKindList::SetFWFileName(std::int32_t kind, const std::string& file) {
  if (FirmwareKindEntry* entry = Find(kind)) {
    entry->file = file;
    return;
  }
  Log("Wrong firmware type selected SetFWFileName by parameter %d\n", kind);
}

bool FirmwareKindList::IsFW_Prog_Force(std::int32_t kind) const {
  if (const FirmwareKindEntry* entry = Find(kind)) {
    return entry->force != 0;
  }
  Log("Wrong firmware type selected IsFW_Prog_Force by parameter %d\n", kind);
  return false;
}

std::string FirmwareKindList::GetFW_File(std::int32_t kind) const {
  if (const FirmwareKindEntry* entry = Find(kind)) {
    return entry->file;
  }
  Log("Wrong firmware type selected GetFW_File by parameter %d\n", kind);
  return {};
}

}  // namespace ostrel
