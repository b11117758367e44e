#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb3_driver.h"
#include "platform/usb3_recording.h"
#include "util/mutex.h"

namespace ostrel::sim {

// The USB3 driver port answered from a recording (a scenario's <usb_recording file="..."/>): each device's
// calls are answered in the order they were recorded, as fast as the program asks. A call that differs from
// the recorded one (in the call, its device or any field of its request or data sent) ends the replay at
// once: it fails with EPROTO, the log names it (the recording's line, what was recorded, what was asked),
// and every later call fails with ENODEV; nothing waits. One field is not compared: the transport's exchange
// number (bytes 10 and 11 of a bulk command and of its acknowledgement) is the process's running count, which
// another run, and cameras read side by side, number otherwise; a command matches without it, and the
// acknowledgements that follow carry the number of the command they answer in this run. Device locks come
// from `locks`.
class ReplayUsb3Driver : public Usb3Driver {
 public:
  ReplayUsb3Driver(std::vector<Usb3RecordedCall> calls, Usb3Driver& locks);

  std::vector<Interface> EnumeratePresent(Usb3InterfaceClass interface_class) override;
  std::unique_ptr<Usb3Handle> Open(const std::string& device_path, bool overlapped) override;
  int CheckAccess(const std::string& position) override;
  int OpenLock(const std::string& device_path) override { return locks_.OpenLock(device_path); }

  // The recorded answer to `asked` (its status, data and counts), or a failure when it is not the next
  // recorded request of its device. A bulk read's answer carries its outcome (result and data).
  Usb3RecordedCall Answer(const Usb3RecordedCall& asked);
  // The first difference, as the log says it; empty while the replay holds.
  std::string difference() const;
  // An acknowledgement read on the device, given the exchange number of the command it answers now.
  void Renumber(const std::string& device, std::vector<std::uint8_t>& data) const;

 private:
  struct Recorded {
    std::size_t line;  // in the recording
    Usb3RecordedCall call;
  };

  Usb3Driver& locks_;
  mutable Mutex mutex_;
  std::map<std::string, std::deque<Recorded>> queues_ GUARDED_BY(mutex_);   // by device ("" for enumerations)
  std::map<std::uint64_t, Usb3RecordedCall> read_ends_ GUARDED_BY(mutex_);  // by read id
  std::string difference_ GUARDED_BY(mutex_);
  // By device: how far this run's exchange numbers are from the recording's, as of its last command.
  std::map<std::string, std::uint16_t> renumber_ GUARDED_BY(mutex_);
};

}  // namespace ostrel::sim
