/*
 * Stands in for the USB3 driver by letting callers find, open and lock the FX3 devices of the
 * simulated world. A caller gets device paths from enumeration and passes one to Open, which
 * compares it with freshly built paths, so both sides depend on DevicePath giving the same text.
 * The handle then talks to the shared virtual device directly, without the world's mutex, which
 * guards only the walks over the camera list. Acknowledgements come through a separate pending
 * read, begun on an overlapped handle and collected by waiting.
 */
#include "sim/sim_usb3_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "sim/virtual_fx3.h"

namespace ostrel::sim {
namespace {

// An acknowledgement read on the overlapped handle; the answer lands in the read's own buffer, and a read
// that never finished tells the device it was cancelled.
class SimPendingRead : public Usb3PendingRead {
 public:
  SimPendingRead(std::shared_ptr<VirtualFx3> device, std::size_t capacity)
      : device_(std::move(device)), capacity_(capacity) {}
  ~SimPendingRead() override {
    if (!finished_) {
      device_->ReadCancelled();
    }
  }
  // A timeout leaves the read unfinished, so the caller may wait again; destroying it in that
  // state, or after a failure, reports the cancellation to the device. An acknowledgement longer
  // than the capacity is cut to it: 1024 bytes into a capacity of 512 leave 512.
  Result Wait(std::uint32_t timeout_ms) override {
    bool gone = false;
    std::optional<std::vector<std::uint8_t>> ack = device_->TakeAck(timeout_ms, &gone);
    if (!ack) {
      return gone ? Result::kFailed : Result::kTimeout;
    }
    buffer_ = std::move(*ack);
    if (buffer_.size() > capacity_) {
      buffer_.resize(capacity_);
    }
    finished_ = true;
    return Result::kDone;
  }
  std::span<const std::uint8_t> Data() const override { return buffer_; }

 private:
  std::shared_ptr<VirtualFx3> device_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
  bool finished_ = false;
};

// An open handle belongs to the enumeration it was opened on: it remembers the session number and
// gives ENODEV once the device no longer answers to it. Sharing ownership keeps the device object
// valid for as long as the handle lives.
class SimUsb3Handle : public Usb3Handle {
 public:
  // The session is read through the member, since the parameter has been moved from by then; this
  // needs device_ declared before session_.
  SimUsb3Handle(std::shared_ptr<VirtualFx3> device, bool overlapped)
      : device_(std::move(device)), overlapped_(overlapped), session_(device_->session()) {}

  int ControlTransfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                      std::uint16_t index, std::span<std::uint8_t> data, std::uint32_t /*timeout_ms*/,
                      std::uint32_t* transferred) override {
    *transferred = 0;
    if (!device_->Alive(session_)) {
      return ENODEV;  // the device has left the bus, or come back as another enumeration
    }
    return device_->ControlTransfer(request_type, request, value, index, data, transferred);
  }

  int BulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> data, std::uint32_t* written) override {
    *written = 0;
    if (!device_->Alive(session_)) {
      return ENODEV;
    }
    if (endpoint != usb3::kEndpointCommand) {
      return EINVAL;  // the device has no other OUT endpoint
    }
    return device_->BulkWrite(data, written);
  }

  // The error is set only when null is returned. No data is taken here; that happens in the read's
  // Wait.
  std::unique_ptr<Usb3PendingRead> BeginBulkRead(std::uint8_t endpoint, std::size_t capacity,
                                                 int* error) override {
    if (!overlapped_ || endpoint != usb3::kEndpointAck) {
      *error = EINVAL;  // acknowledgements are read on the overlapped handle
      return nullptr;
    }
    if (!device_->Alive(session_)) {
      *error = ENODEV;
      return nullptr;
    }
    return std::make_unique<SimPendingRead>(device_, capacity);
  }

  int Speed(UsbSpeed* speed) override {
    if (!device_->Alive(session_)) {
      return ENODEV;
    }
    return device_->Speed(speed);
  }
  int AbortPipe(std::uint8_t endpoint) override {
    return device_->Alive(session_) ? device_->AbortPipe(endpoint) : ENODEV;
  }
  int ClearHalt(std::uint8_t endpoint) override {
    return device_->Alive(session_) ? device_->ResetPipe(endpoint) : ENODEV;
  }
  int ResetDevice() override { return device_->Alive(session_) ? device_->ResetPort() : ENODEV; }

 private:
  std::shared_ptr<VirtualFx3> device_;
  bool overlapped_;
  std::uint32_t session_;
};

}  // namespace

std::string SimUsb3Driver::DevicePath(const SimCamera& camera) {
  const bool controller = camera.fx3_device ? camera.fx3_device->controller_driver()
                                            : camera.fx3 && camera.fx3->controller_driver;
  // A camera running its firmware under the camera maker's driver is the interface the camera library
  // reports as its instance path.
  const std::string instance = camera.Text("device_inst_path");
  if (!controller && !instance.empty()) {
    return instance;
  }
  return std::string("\\\\?\\usb#") + (controller ? "vid_04b4&pid_00f1#" : "vid_2d5c&pid_0300#") +
         camera.Text("device_sn") + "#" + (controller ? kControllerClass : kCameraClass);
}

std::vector<Usb3Driver::Interface> SimUsb3Driver::EnumeratePresent(Usb3InterfaceClass interface_class) {
  const MutexLock lock(world_.mutex());
  std::vector<Interface> found;
  for (const SimCamera& camera : world_.cameras()) {
    if (!camera.fx3_device || !camera.fx3_device->Enumerate()) {
      continue;
    }
    const bool controller = camera.fx3_device->controller_driver();
    // Both sides must agree: a controller-bound device is listed only for the controller class,
    // and a camera-bound one only for other classes.
    if (controller != (interface_class == Usb3InterfaceClass::kControllerDriver)) {
      continue;
    }
    found.push_back(
        {DevicePath(camera), camera.Text("device_loc_path"), camera.fx3_device->in_boot_loader()});
  }
  return found;
}

// Null stands both for a path that matches no present device and for a camera this user may not
// open; CheckAccess tells the access error by position.
std::unique_ptr<Usb3Handle> SimUsb3Driver::Open(const std::string& device_path, bool overlapped) {
  const MutexLock lock(world_.mutex());
  for (const SimCamera& camera : world_.cameras()) {
    if (camera.fx3_device && camera.fx3_device->present() && DevicePath(camera) == device_path) {
      if (camera.usb_access_error != 0) {
        return nullptr;
      }
      // Only the plain handle counts as an opening, so a caller that also opens an overlapped one
      // is counted once.
      if (!overlapped) {
        camera.fx3_device->CountOpening();
      }
      return std::make_unique<SimUsb3Handle>(camera.fx3_device, overlapped);
    }
  }
  return nullptr;
}

// The hold and the initial lock folder both read the path of own_locks_, so it must stay declared
// before them.
SimUsb3Driver::SimUsb3Driver(SimWorld& world)
    : world_(world),
      // Named as the simulator's other folders of this run, so that it goes with them if the run is killed.
      own_locks_(std::filesystem::temp_directory_path().string(),
                 kRunFolderPrefix + std::to_string(getpid()) + "-locks-"),
      own_locks_hold_(own_locks_.path()),
      lock_folder_(own_locks_.path()) {}

// Opens the lock file without locking it and hands the descriptor to the caller, or gives -1 with
// errno set.
int SimUsb3Driver::OpenLock(const std::string& device_path) {
  if (lock_folder_.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string name = device_path;
  for (char& c : name) {
    c = c == '/' || c == '\\' ? '|' : c;
  }
  // The cut to 200 characters keeps the name below the usual 255-byte limit, and O_NOFOLLOW
  // refuses a symbolic link in the file's place.
  return open((lock_folder_ + "/" + name.substr(0, 200)).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
              0600);
}

int SimUsb3Driver::CheckAccess(const std::string& position) {
  const MutexLock lock(world_.mutex());
  for (const SimCamera& camera : world_.cameras()) {
    // An empty position must not match the cameras that have none.
    if (!position.empty() && camera.usb_position == position) {
      return camera.usb_access_error;
    }
  }
  return ENODEV;
}

}  // namespace ostrel::sim
