#pragma once

#include <memory>
#include <string>

#include "platform/ports.h"

namespace ostrel {

class LinuxPlatform;
class RecordingUsb3Driver;
namespace sim {
class SimPlatform;
}

// The world a run works on: the simulated one the setting OSTREL_SIM names, or this PC. The window and
// ostrelctl start the same way.
class ProgramPlatform {
 public:
  // Throws Error (with the scenario's problem) when the simulated world cannot be used, or when the USB
  // recording OSTREL_USB_RECORD names cannot be written.
  // `usb_record`: the file to record the USB3 driver port's calls into (the setting OSTREL_USB_RECORD
  // unless given); empty: nothing is recorded.
  explicit ProgramPlatform(const std::string& usb_record);
  ProgramPlatform();
  ~ProgramPlatform();
  ProgramPlatform(const ProgramPlatform&) = delete;
  ProgramPlatform& operator=(const ProgramPlatform&) = delete;

  const Ports& ports() const { return ports_; }
  // The saved report a simulated world was replayed from; empty for other worlds and this PC.
  std::string replay_of() const;

 private:
  std::unique_ptr<sim::SimPlatform> simulator_;
  std::unique_ptr<LinuxPlatform> linux_;
  std::unique_ptr<RecordingUsb3Driver> recorder_;  // the USB3 port of the world, recorded
  Ports ports_;
};

}  // namespace ostrel
