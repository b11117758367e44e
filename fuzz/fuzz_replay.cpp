// Saved reports from customers replayed as worlds: whatever a report holds, the world written from it is one
// the simulator loads, and it consists of the world's own files only.
#include <filesystem>
#include <set>
#include <string>

#include "app/report_replay.h"
#include "fuzz_support.h"
#include "sim/scenario.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const std::string file = ostrel::fuzz::WriteInput("report.xml", data, size);
  ostrel::SavedReport report;
  if (!ostrel::ReadSavedReport(file, report).empty()) {
    return 0;
  }
  const std::string world = ostrel::fuzz::Folder() + "/world";
  std::error_code error;
  fs::remove_all(world, error);
  if (!ostrel::WriteReplayWorld(report, file, world).empty()) {
    return 0;
  }
  try {
    ostrel::sim::LoadScenario(world + "/scenario.xml");
  } catch (const ostrel::Error&) {
    __builtin_trap();  // a world that was written must load
  }
  const std::set<std::string> own = {"scenario.xml", "hw_arch.xml", "server", "README.txt"};
  for (const fs::directory_entry& entry : fs::directory_iterator(world)) {
    if (own.count(entry.path().filename().string()) == 0) {
      __builtin_trap();
    }
  }
  return 0;
}
