/*
 * Picks one world, simulated or real, and takes over its ports; when a recording file is named, a
 * recorder is put in front of the USB3 port.
 */
#include "app/program_platform.h"

#include "platform/linux_platform.h"
#include "platform/settings.h"
#include "platform/usb3_recorder.h"
#include "sim/sim_platform.h"

namespace ostrel {

ProgramPlatform::ProgramPlatform() : ProgramPlatform(GetSetting(settings::kUsbRecord)) {}

ProgramPlatform::ProgramPlatform(const std::string& usb_record) {
  const std::string scenario = GetSetting(settings::kSim);
  if (!scenario.empty()) {
    simulator_ = std::make_unique<sim::SimPlatform>(scenario);
    ports_ = simulator_->ports();
  } else {
    linux_ = std::make_unique<LinuxPlatform>();
    ports_ = linux_->ports();
  }
  // Without a USB3 port nothing is recorded, even with a file named. Otherwise the port handed out
  // belongs to recorder_ and lives as long as this object.
  if (!usb_record.empty() && ports_.usb3 != nullptr) {
    recorder_ = std::make_unique<RecordingUsb3Driver>(*ports_.usb3, usb_record);
    ports_.usb3 = recorder_.get();
  }
}

ProgramPlatform::~ProgramPlatform() = default;

std::string ProgramPlatform::replay_of() const {
  return simulator_ ? simulator_->world().scenario().replay_of : std::string();
}

}  // namespace ostrel
