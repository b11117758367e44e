#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "platform/settings.h"
#include "sim/sim_platform.h"
#include "util/error.h"

namespace {

// Exit code of a run that cannot start because its simulated world is unusable.
constexpr int kExitBadScenario = 3;

}  // namespace

int main(int argc, char** argv) {
  ostrel::OSTREL_CommandLine command_line;
  command_line.Parse(argc, argv);

  std::unique_ptr<ostrel::sim::SimPlatform> simulator;
  const std::string scenario = ostrel::GetSetting(ostrel::settings::kSim);
  if (!scenario.empty()) {
    try {
      simulator = std::make_unique<ostrel::sim::SimPlatform>(scenario);
    } catch (const ostrel::Error& error) {
      std::fprintf(stderr, "Ostrel: %s\n", error.what());
      return kExitBadScenario;
    }
  }
  return command_line.exit_code;
}
