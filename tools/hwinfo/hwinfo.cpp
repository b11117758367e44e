// The hardware-information library: three entry points with C linkage that initialise the library,
// write the XML hardware report of this PC to a path, and shut it down. Each returns 0 on success.
#include <cstdlib>
#include <fstream>

#include "report_writer.h"
#include "sysfs_model.h"

namespace {

constexpr int kInitFlags = 0x3F80;
constexpr int kReportKind = 4;

enum ErrorCode : int { kOk = 0, kBadArgument = 1, kNotInitialised = 2, kCannotWrite = 3, kCannotReplay = 4 };

bool g_initialised = false;

const char* Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int HWi32_Init(int flags) {
  if (flags != kInitFlags) {
    return kBadArgument;
  }
  g_initialised = true;
  return kOk;
}

__attribute__((visibility("default"))) int HWi32_CreateReport(int kind, const char* path) {
  if (!g_initialised) {
    return kNotInitialised;
  }
  if (kind != kReportKind || path == nullptr) {
    return kBadArgument;
  }
  // A replayed report (the simulator's) is written byte for byte.
  const char* replay = Setting("OSTREL_HW_REPORT", "");
  if (*replay != '\0') {
    std::ifstream in(replay, std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    if (!in || !out) {
      return kCannotReplay;
    }
    out << in.rdbuf();
    return out ? kOk : kCannotReplay;
  }
  const hwinfo::Machine machine = hwinfo::ReadMachine(Setting("OSTREL_SYSFS_ROOT", "/"));
  return hwinfo::WriteReport(machine, path) ? kOk : kCannotWrite;
}

__attribute__((visibility("default"))) int HWi32_DeInit() {
  g_initialised = false;
  return kOk;
}
}
