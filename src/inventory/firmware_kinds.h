#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// Firmware kinds: the same numbers are the definitions file's updater_par values.
enum OSTREL_firmwares : std::int32_t {
  FW_CPU1 = 1,
  FW_CPU2 = 2,
  FW_CPU3 = 3,
  FW_CPU4 = 4,
  FW_CPU5 = 5,
  FW_FPGA1 = 10,
  FW_FPGA2 = 11,
  FW_U3VMAN = 20,
  FW_MMDESC = 30,
  FW_U3VMOD = 50,
  // Repair of the camera's flash file system; it has no name and cannot be given on the command line.
  FW_FFS_REPAIR = 53,
};

struct FirmwareKindEntry {
  FirmwareKindEntry(std::string entry_name, std::int32_t entry_kind)
      : name(std::move(entry_name)), kind(entry_kind) {}

  std::string name;
  std::int32_t kind = 0;
  std::uint8_t force = 0;
  std::string file;
};

// The ten firmware kinds of the command line, each with its force flag and optional local file.
// Lookups go from the front; the first match wins. Problems print their line; nothing throws.
class FirmwareKindList {
 public:
  FirmwareKindList();

  std::int32_t GetFWTypeFromCMD(const std::string& text) const;
  void EnableForceProg(std::int32_t kind);
  void SetFWFileName(std::int32_t kind, const std::string& file);
  bool IsFW_Prog_Force(std::int32_t kind) const;
  std::string GetFW_File(std::int32_t kind) const;

  const std::vector<FirmwareKindEntry>& entries() const { return entries_; }

 private:
  FirmwareKindEntry* Find(std::int32_t kind);
  const FirmwareKindEntry* Find(std::int32_t kind) const;

  std::vector<FirmwareKindEntry> entries_;
};

}  // namespace ostrel
