#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/usb3_driver.h"
#include "platform/usb3_recording.h"
#include "util/mutex.h"

namespace ostrel {

// The USB3 driver port with every call written to a recording (usb3_recording.h) as it passes on to the
// driver below: the setting OSTREL_USB_RECORD names the file. The recording stops, and says so in the log,
// at kMaxUsb3Recording.
class RecordingUsb3Driver : public Usb3Driver {
 public:
  // Throws an Error when the file cannot be made (it is made anew, for this user only, never through a
  // link).
  RecordingUsb3Driver(Usb3Driver& inner, const std::string& path);
  ~RecordingUsb3Driver() override;
  RecordingUsb3Driver(const RecordingUsb3Driver&) = delete;
  RecordingUsb3Driver& operator=(const RecordingUsb3Driver&) = delete;

  std::vector<Interface> EnumeratePresent(Usb3InterfaceClass interface_class) override;
  std::unique_ptr<Usb3Handle> Open(const std::string& device_path, bool overlapped) override;
  int CheckAccess(const std::string& position) override;
  int OpenLock(const std::string& device_path) override { return inner_.OpenLock(device_path); }

  // Writes one call, its time since the one before set here.
  void Record(Usb3RecordedCall call);
  std::uint64_t NextReadId();

 private:
  Usb3Driver& inner_;
  std::string path_;
  Mutex mutex_;
  int fd_ GUARDED_BY(mutex_) = -1;
  std::size_t written_ GUARDED_BY(mutex_) = 0;
  bool full_ GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point last_ GUARDED_BY(mutex_);
  std::uint64_t reads_ GUARDED_BY(mutex_) = 0;
};

}  // namespace ostrel
