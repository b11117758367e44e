/*
 * Serves the USB3 driver interface from the simulated world: cameras with a virtual FX3 are listed
 * and opened by device path, and requests on an open handle become calls on that device.
 * EnumeratePresent and Open both build the path with DevicePath, so a listed path can be opened as
 * long as the camera's binding stays the same. A handle keeps the session it was opened in and
 * answers ENODEV once that session is over, so the caller must enumerate and open again. Commands
 * go through IoControl, acknowledgements through BeginIoControl on an overlapped handle. The
 * driver's lookups hold the world's mutex.
 */
#include "sim/sim_usb3_driver.h"

#include <cerrno>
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
  // A timeout or a failure leaves finished_ false, so dropping the read after either one reports a
  // cancel too.
  ~SimPendingRead() override {
    if (!finished_) {
      device_->ReadCancelled();
    }
  }
  Result Wait(std::uint32_t timeout_ms) override {
    bool gone = false;
    std::optional<std::vector<std::uint8_t>> ack = device_->TakeAck(timeout_ms, &gone);
    // No answer has two meanings, and only `gone` tells them apart. After a timeout nothing here
    // has changed, so Wait may be called again.
    if (!ack) {
      return gone ? Result::kFailed : Result::kTimeout;
    }
    buffer_ = std::move(*ack);
    // A longer acknowledgement is cut to what the caller asked for and still counts as done: 20
    // bytes with a capacity of 16 leave the first 16.
    if (buffer_.size() > capacity_) {
      buffer_.resize(capacity_);
    }
    finished_ = true;
    return Result::kDone;
  }
  // The span points into buffer_: it is empty before a successful Wait, and a later Wait or the
  // end of this object invalidates it.
  std::span<const std::uint8_t> Data() const override { return buffer_; }

 private:
  std::shared_ptr<VirtualFx3> device_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
  bool finished_ = false;
};

class SimUsb3Handle : public Usb3Handle {
 public:
  // session_ is read through the member because the parameter has been moved from by then; this
  // relies on device_ being declared before session_.
  SimUsb3Handle(std::shared_ptr<VirtualFx3> device, bool overlapped)
      : device_(std::move(device)), overlapped_(overlapped), session_(device_->session()) {}

  int IoControl(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                std::uint32_t* returned) override {
    *returned = 0;
    if (!device_->Alive(session_)) {
      return ENODEV;  // the device has left the bus, or come back as another enumeration
    }
    switch (code) {
      case usb3_ioctl::kControlTransfer: {
        // Both buffers have the full control size, descriptor and data area, however short the
        // transfer is.
        if (input.size() != usb3::kControlBufferSize || output.size() != usb3::kControlBufferSize) {
          return EINVAL;
        }
        const usb3::Descriptor descriptor = usb3::Descriptor::ReadFrom(input);
        // The data stage below starts right behind the descriptor, so no other offset can be
        // honoured, and a length beyond the data area is refused before the span is made.
        if (descriptor.length > usb3::kControlDataSize || descriptor.data_offset != usb3::kDescriptorSize) {
          return EINVAL;
        }
        // The input is read-only, so the device works on a copy, which then goes back whole as
        // descriptor plus data.
        std::vector<std::uint8_t> buffer(input.begin(), input.end());
        const std::span<std::uint8_t> data(buffer.data() + usb3::kDescriptorSize,
                                           usb3::DataStageLength(descriptor, device_->in_boot_loader()));
        std::uint32_t transferred = 0;
        const int error = device_->ControlTransfer(descriptor.request_type, descriptor.request,
                                                   descriptor.value, descriptor.index, data, &transferred);
        // The sizes were checked to be equal above, so the copy fits. It happens on an error too;
        // *returned then stays 0.
        std::copy(buffer.begin(), buffer.end(), output.begin());
        if (error == 0) {
          *returned = static_cast<std::uint32_t>(usb3::kDescriptorSize + transferred);
        }
        return error;
      }
      case usb3_ioctl::kBulkTransfer: {
        if (input.size() != usb3::kDescriptorSize) {
          return EINVAL;
        }
        if (usb3::Descriptor::ReadFrom(input).endpoint != usb3::kEndpointCommand) {
          return EINVAL;  // acknowledgements are read on the overlapped handle
        }
        // The bytes to write arrive in `output`, while `input` carries only the descriptor.
        return device_->BulkWrite(output, returned);
      }
      case usb3_ioctl::kSpeedQuery: {
        std::uint32_t speed = 0;
        if (output.size() < 4) {
          return EINVAL;
        }
        const int error = device_->Speed(&speed);
        if (error == 0) {
          usb3::Put32(output, 0, speed);
          *returned = 4;
        }
        return error;
      }
      case usb3_ioctl::kAbortPipe:
        // The first input byte is the pipe address, so an empty input has to be refused before it
        // is read.
        return input.empty() ? EINVAL : device_->AbortPipe(input[0]);
      case usb3_ioctl::kResetPipe:
        return input.empty() ? EINVAL : device_->ResetPipe(input[0]);
      case usb3_ioctl::kResetParentPort:
        return device_->ResetPort();
      default:
        return EINVAL;
    }
  }

  // Starts a read without waiting for it; the waiting is done in the returned object's Wait. A
  // refusal gives null and sets *error, while success leaves *error untouched.
  std::unique_ptr<Usb3PendingRead> BeginIoControl(std::uint32_t code, std::span<const std::uint8_t> input,
                                                  std::size_t capacity, int* error) override {
    // The size test comes before ReadFrom, so a descriptor is parsed only from an input of the
    // right length.
    if (!overlapped_ || code != usb3_ioctl::kBulkTransfer || input.size() != usb3::kDescriptorSize ||
        usb3::Descriptor::ReadFrom(input).endpoint != usb3::kEndpointAck) {
      *error = EINVAL;
      return nullptr;
    }
    if (!device_->Alive(session_)) {
      *error = ENODEV;
      return nullptr;
    }
    // The read shares ownership of the device and so may outlive this handle.
    return std::make_unique<SimPendingRead>(device_, capacity);
  }

 private:
  std::shared_ptr<VirtualFx3> device_;
  bool overlapped_;
  std::uint32_t session_;
};

}  // namespace

std::string SimUsb3Driver::DevicePath(const SimCamera& camera) {
  // The live device decides the binding when there is one; the scenario's setting counts only
  // without it. A camera that changes its driver therefore changes its path as well.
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
  const std::lock_guard<std::mutex> lock(world_.mutex());
  std::vector<Interface> found;
  for (const SimCamera& camera : world_.cameras()) {
    // Enumerate is called before the class is compared, so a scan for one class also reaches
    // devices bound to the other.
    if (!camera.fx3_device || !camera.fx3_device->Enumerate()) {
      continue;
    }
    const bool controller = camera.fx3_device->controller_driver();
    if (controller != (interface_class == Usb3InterfaceClass::kControllerDriver)) {
      continue;
    }
    found.push_back({DevicePath(camera), camera.Text("device_loc_path")});
  }
  return found;
}

std::unique_ptr<Usb3Handle> SimUsb3Driver::Open(const std::string& device_path, bool overlapped) {
  const std::lock_guard<std::mutex> lock(world_.mutex());
  for (const SimCamera& camera : world_.cameras()) {
    if (camera.fx3_device && camera.fx3_device->present() && DevicePath(camera) == device_path) {
      // The matching camera ends the search: an access error gives null, just as an unknown path
      // does. CheckAccess reports the error itself, by position.
      if (camera.usb_access_error != 0) {
        return nullptr;
      }
      // Only the plain handle is counted, so a caller that opens a plain and an overlapped handle
      // adds one opening.
      if (!overlapped) {
        camera.fx3_device->CountOpening();
      }
      return std::make_unique<SimUsb3Handle>(camera.fx3_device, overlapped);
    }
  }
  return nullptr;
}

int SimUsb3Driver::CheckAccess(const std::string& position) {
  const std::lock_guard<std::mutex> lock(world_.mutex());
  for (const SimCamera& camera : world_.cameras()) {
    // An empty position matches nothing, not even a camera whose own position is empty.
    if (!position.empty() && camera.usb_position == position) {
      return camera.usb_access_error;
    }
  }
  return ENODEV;
}

}  // namespace ostrel::sim
