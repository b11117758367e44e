// Scenario files: any input loads or fails with an Error text, never worse.
#include "fuzz_support.h"
#include "sim/scenario.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = ostrel::fuzz::WriteInput("scenario.xml", data, size);
  try {
    ostrel::sim::LoadScenario(file);
  } catch (const ostrel::Error&) {
  }
  return 0;
}
