#pragma once

#include <map>
#include <memory>
#include <string>

namespace ostrel {

struct Usb3Device;

// The USB3 devices of one camera's turn in the scan cycle, kept open between its reads: each opening costs
// the device's settle wait, and the turn reads the same camera several times (its firmware versions, its
// supply). A device closed during the turn comes back here instead of closing; one whose operation failed
// closes for good, so that the next read opens it afresh. Everything still here closes with the session.
// One thread uses a session.
class Usb3Session {
 public:
  Usb3Session();
  ~Usb3Session();
  Usb3Session(const Usb3Session&) = delete;
  Usb3Session& operator=(const Usb3Session&) = delete;

  // The open device of this path, taken out of the session; null when the session holds none.
  std::unique_ptr<Usb3Device> Take(const std::string& device_path);
  // Keeps an open device for the next read of the turn.
  void Keep(std::unique_ptr<Usb3Device> device);

 private:
  std::map<std::string, std::unique_ptr<Usb3Device>> idle_;
};

}  // namespace ostrel
