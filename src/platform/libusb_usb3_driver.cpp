#include "platform/libusb_usb3_driver.h"

#include <fcntl.h>
#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/fixed_text.h"
#include "util/running_log.h"

namespace ostrel {
namespace {

// Command writes have no time-out of their own in the descriptor; a device that never takes one must not
// hang the program.
constexpr unsigned kBulkWriteTimeoutMs = 5000;
// How long a cancelled read may take to come back before its buffer is left to it for good.
constexpr int kCancelWaitMs = 1000;

// "usb:[BUS-PORT.PORT...]": the closing bracket keeps one device's path from being contained in another's
// (port 1 in port 10, or a hub's port chain in that of a device behind it), since a selection by path takes
// the first device whose path contains the text.
std::string DevicePath(const LibusbApi::Found& found) {
  // Bus 2 with ports 1 and 4 gives "usb:[2-1.4]"; a device with no port chain gives "usb:[2-]".
  std::string path = "usb:[" + std::to_string(found.bus) + "-";
  for (std::size_t i = 0; i < found.ports.size(); ++i) {
    path += (i > 0 ? "." : "") + std::to_string(found.ports[i]);
  }
  return path + "]";
}

// Bus 2 with ports 1 and 4 gives "USBROOT(2)#USB(1)#USB(4)".
std::string Location(const LibusbApi::Found& found) {
  std::string location = "USBROOT(" + std::to_string(found.bus) + ")";
  for (const std::uint8_t port : found.ports) {
    location += "#USB(" + std::to_string(port) + ")";
  }
  return location;
}

class LibusbHandle : public Usb3Handle {
 public:
  explicit LibusbHandle(std::shared_ptr<LibusbDevice> device) : device_(std::move(device)) {}

  int ControlTransfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                      std::uint16_t index, std::span<std::uint8_t> data, std::uint32_t timeout_ms,
                      std::uint32_t* transferred) override {
    *transferred = 0;
    if (data.size() > kMaxControlData) {
      return EINVAL;
    }
    const int result = device_->ControlTransfer(request_type, request, value, index, data, timeout_ms);
    if (result < 0) {
      return LibusbUsb3Driver::ErrorNumber(result);
    }
    *transferred = static_cast<std::uint32_t>(result);
    return 0;
  }

  int BulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> data, std::uint32_t* written) override {
    *written = 0;
    // libusb takes one buffer for both directions; what is written is not changed.
    std::vector<std::uint8_t> bytes(data.begin(), data.end());
    int transferred = 0;
    const int result = device_->BulkTransfer(endpoint, bytes, &transferred, kBulkWriteTimeoutMs);
    if (result < 0) {
      return LibusbUsb3Driver::ErrorNumber(result);
    }
    *written = static_cast<std::uint32_t>(transferred);
    return 0;
  }

  std::unique_ptr<Usb3PendingRead> BeginBulkRead(std::uint8_t endpoint, std::size_t capacity,
                                                 int* error) override {
    int libusb_error = 0;
    std::unique_ptr<Usb3PendingRead> read = device_->SubmitBulkRead(endpoint, capacity, &libusb_error);
    if (!read) {
      *error = LibusbUsb3Driver::ErrorNumber(libusb_error);
    }
    return read;
  }

  int Speed(UsbSpeed* speed) override {
    const int libusb_speed = device_->Speed();
    *speed = libusb_speed >= LIBUSB_SPEED_SUPER  ? UsbSpeed::kSuper
             : libusb_speed == LIBUSB_SPEED_HIGH ? UsbSpeed::kHigh
                                                 : UsbSpeed::kOther;
    return 0;
  }

  // Every read of ours is cancelled when it is given up; nothing else is in flight to abort.
  int AbortPipe(std::uint8_t /*endpoint*/) override { return 0; }
  int ClearHalt(std::uint8_t endpoint) override {
    return LibusbUsb3Driver::ErrorNumber(device_->ClearHalt(endpoint));
  }
  int ResetDevice() override { return LibusbUsb3Driver::ErrorNumber(device_->ResetDevice()); }

 private:
  // wLength is 16 bits wide.
  static constexpr std::size_t kMaxControlData = 0xFFFF;

  std::shared_ptr<LibusbDevice> device_;
};

// libusb's asynchronous read. A read given up is cancelled and waited for a while; xHCI may take up to 5 s
// to stop an endpoint, so one that has not come back by then is left to libusb: its buffer and completion
// flag live in a state that the completion callback frees, with the transfer, whenever it finally runs.
class RealPendingRead : public Usb3PendingRead {
 public:
  RealPendingRead(libusb_context* context, libusb_device_handle* handle, std::uint8_t endpoint,
                  std::size_t capacity, int* error)
      : context_(context), state_(std::make_unique<State>()) {
    state_->transfer = libusb_alloc_transfer(0);
    if (state_->transfer == nullptr) {
      *error = LIBUSB_ERROR_NO_MEM;
      return;
    }
    state_->buffer = std::make_unique<std::uint8_t[]>(capacity);
    libusb_fill_bulk_transfer(state_->transfer, handle, endpoint, state_->buffer.get(),
                              static_cast<int>(capacity), &Done, state_.get(), 0);
    *error = libusb_submit_transfer(state_->transfer);
    submitted_ = *error == 0;
  }
  ~RealPendingRead() override {
    if (state_->transfer == nullptr) {
      return;
    }
    if (submitted_ && !Completed()) {
      libusb_cancel_transfer(state_->transfer);
      Poll(kCancelWaitMs);
      const MutexLock lock(state_->mutex);
      if (state_->completed == 0) {
        state_->abandoned = true;
        (void)state_.release();  // the completion callback owns it from now on
        Log("libusb: a cancelled read did not come back\n");
        return;
      }
    }
    libusb_free_transfer(state_->transfer);
  }
  bool submitted() const { return submitted_; }

  // A time-out leaves the read in flight, so Wait may be called again. With a time-out of 0 it
  // handles no events and just tells whether the read has already completed.
  Result Wait(std::uint32_t timeout_ms) override {
    Poll(static_cast<int>(timeout_ms));
    if (!Completed()) {
      return Result::kTimeout;
    }
    return state_->transfer->status == LIBUSB_TRANSFER_COMPLETED ? Result::kDone : Result::kFailed;
  }
  // Meaningful once Wait has returned kDone. The span points into the read's own buffer and must
  // not be kept after the read is destroyed.
  std::span<const std::uint8_t> Data() const override {
    return {state_->buffer.get(), static_cast<std::size_t>(std::max(0, state_->transfer->actual_length))};
  }

 private:
  // What the read shares with libusb's completion callback.
  struct State {
    Mutex mutex;
    // Set by the callback; libusb's event loop watches it.
    int completed GUARDED_BY(mutex) = 0;
    bool abandoned GUARDED_BY(mutex) = false;  // the read was given up: the callback frees everything
    libusb_transfer* transfer = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer;
  };

  static void LIBUSB_CALL Done(libusb_transfer* transfer) {
    auto* state = static_cast<State*>(transfer->user_data);
    bool abandoned = false;
    {
      const MutexLock lock(state->mutex);
      state->completed = 1;
      abandoned = state->abandoned;
    }
    if (abandoned) {
      const std::unique_ptr<State> owned(state);
      libusb_free_transfer(transfer);
    }
  }

  bool Completed() {
    const MutexLock lock(state_->mutex);
    return state_->completed != 0;
  }

  // Handles events until the read completes or the time is up. It loops because an event call can
  // return for some other transfer, and it recomputes the remainder so that such returns do not
  // extend the wait.
  void Poll(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!Completed()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return;
      }
      // 1500 ms left is 1500000 microseconds, split into 1 second and 500000 microseconds.
      timeval tv{static_cast<time_t>(left.count() / 1000000),
                 static_cast<suseconds_t>(left.count() % 1000000)};
      // Given the flag, libusb returns instead of sleeping when another thread has already handled
      // this read's completion.
      libusb_handle_events_timeout_completed(context_, &tv, &state_->completed);
    }
  }

  libusb_context* context_;
  std::unique_ptr<State> state_;
  bool submitted_ = false;
};

// Owns an open handle whose interface 0 was claimed by RealLibusb::Open, and gives both up in the
// reverse order.
class RealLibusbDevice : public LibusbDevice {
 public:
  RealLibusbDevice(libusb_context* context, libusb_device_handle* handle)
      : context_(context), handle_(handle) {}
  ~RealLibusbDevice() override {
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }
  int ControlTransfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                      std::uint16_t index, std::span<std::uint8_t> data, unsigned timeout_ms) override {
    // The size is narrowed to 16 bits because a USB setup packet's length field is that wide.
    return libusb_control_transfer(handle_, request_type, request, value, index, data.data(),
                                   static_cast<std::uint16_t>(data.size()), timeout_ms);
  }
  int BulkTransfer(std::uint8_t endpoint, std::span<std::uint8_t> data, int* transferred,
                   unsigned timeout_ms) override {
    return libusb_bulk_transfer(handle_, endpoint, data.data(), static_cast<int>(data.size()), transferred,
                                timeout_ms);
  }
  int Speed() override { return libusb_get_device_speed(libusb_get_device(handle_)); }
  int ClearHalt(std::uint8_t endpoint) override { return libusb_clear_halt(handle_, endpoint); }
  int ResetDevice() override { return libusb_reset_device(handle_); }
  std::unique_ptr<Usb3PendingRead> SubmitBulkRead(std::uint8_t endpoint, std::size_t capacity,
                                                  int* error) override {
    auto read = std::make_unique<RealPendingRead>(context_, handle_, endpoint, capacity, error);
    // Dropping the read here frees its transfer; the constructor has already put the reason in
    // `error`.
    if (!read->submitted()) {
      return nullptr;
    }
    return read;
  }

 private:
  libusb_context* context_;
  libusb_device_handle* handle_;
};

class RealLibusb : public LibusbApi {
 public:
  ~RealLibusb() override {
    if (context_ != nullptr) {
      libusb_exit(context_);
    }
  }

  std::vector<Found> List() override {
    std::vector<Found> found;
    if (!Context()) {
      return found;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    // A failed listing gives a negative count and leaves `list` null, so the loop is skipped and
    // the result is empty.
    for (ssize_t i = 0; i < count; ++i) {
      Found device;
      if (Describe(list[i], &device)) {
        found.push_back(device);
      }
    }
    if (list != nullptr) {
      // The 1 also drops the list's reference to each device.
      libusb_free_device_list(list, 1);
    }
    return found;
  }

  std::unique_ptr<LibusbDevice> Open(const Found& wanted, int* error) override {
    *error = LIBUSB_ERROR_NO_DEVICE;
    if (!Context()) {
      return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
      Found device;
      if (Describe(list[i], &device) && device.bus == wanted.bus && device.ports == wanted.ports) {
        *error = libusb_open(list[i], &handle);
      }
    }
    if (list != nullptr) {
      libusb_free_device_list(list, 1);
    }
    if (handle == nullptr) {
      return nullptr;
    }
    // A kernel driver bound to the interface is detached for the claim (and bound again on release); with
    // none bound the interface is claimed plainly, which is also all an emulated device node (umockdev)
    // can answer: it knows no USBDEVFS_DISCONNECT_CLAIM.
    if (libusb_kernel_driver_active(handle, 0) == 1) {
      libusb_set_auto_detach_kernel_driver(handle, 1);
    }
    *error = libusb_claim_interface(handle, 0);
    if (*error != 0) {
      libusb_close(handle);
      return nullptr;
    }
    return std::make_unique<RealLibusbDevice>(context_, handle);
  }

 private:
  // Initialises once. A failure is remembered, so later calls return false without trying or
  // logging again.
  bool Context() {
    if (context_ == nullptr && !failed_) {
      failed_ = libusb_init(&context_) != 0;
      if (failed_) {
        context_ = nullptr;
        Log("libusb: cannot initialise; no USB3 camera can be reached directly\n");
      }
    }
    return context_ != nullptr;
  }

  static bool Describe(libusb_device* device, Found* found) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) {
      return false;
    }
    found->vendor = descriptor.idVendor;
    found->product = descriptor.idProduct;
    found->bus = libusb_get_bus_number(device);
    found->address = libusb_get_device_address(device);
    std::uint8_t ports[8] = {};
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    found->ports.assign(ports, ports + std::max(0, depth));
    return true;
  }

  libusb_context* context_ = nullptr;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<LibusbApi> MakeLibusbApi() {
  return std::make_unique<RealLibusb>();
}

LibusbUsb3Driver::LibusbUsb3Driver(std::unique_ptr<LibusbApi> api, std::uint16_t controller_vendor,
                                   std::uint16_t camera_vendor)
    : api_(std::move(api)), controller_vendor_(controller_vendor), camera_vendor_(camera_vendor) {}

// Needs both the vendor and a listed product, whereas IsCamera accepts every product of its
// vendor.
bool LibusbUsb3Driver::IsController(const LibusbApi::Found& device) const {
  return device.vendor == controller_vendor_ &&
         std::find(std::begin(kControllerProducts), std::end(kControllerProducts), device.product) !=
             std::end(kControllerProducts);
}

bool LibusbUsb3Driver::IsCamera(const LibusbApi::Found& device) const {
  return device.vendor == camera_vendor_;
}

int LibusbUsb3Driver::ErrorNumber(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_SUCCESS:
      return 0;
    case LIBUSB_ERROR_TIMEOUT:
      return ETIMEDOUT;
    case LIBUSB_ERROR_PIPE:
      return EPIPE;
    case LIBUSB_ERROR_NO_DEVICE:
      return ENODEV;
    case LIBUSB_ERROR_ACCESS:
      return EACCES;
    case LIBUSB_ERROR_BUSY:
      return EBUSY;
    case LIBUSB_ERROR_INVALID_PARAM:
      return EINVAL;
    case LIBUSB_ERROR_NO_MEM:
      return ENOMEM;
    default:
      // Positive values are byte counts from libusb, not errors, so 12 maps to 0; any negative
      // code not named above becomes EIO.
      return libusb_error > 0 ? 0 : EIO;
  }
}

std::vector<Usb3Driver::Interface> LibusbUsb3Driver::EnumeratePresent(Usb3InterfaceClass interface_class) {
  const bool controller = interface_class == Usb3InterfaceClass::kControllerDriver;
  std::vector<Interface> found;
  for (const LibusbApi::Found& device : api_->List()) {
    if (controller ? IsController(device) : IsCamera(device)) {
      found.push_back({DevicePath(device), Location(device), controller});
    }
  }
  return found;
}

std::unique_ptr<Usb3Handle> LibusbUsb3Driver::Open(const std::string& device_path, bool) {
  const MutexLock lock(mutex_);
  std::weak_ptr<LibusbDevice>& open = open_[device_path];
  std::shared_ptr<LibusbDevice> device = open.lock();
  if (!device) {
    for (const LibusbApi::Found& found : api_->List()) {
      if (DevicePath(found) == device_path && (IsController(found) || IsCamera(found))) {
        int error = 0;
        device = api_->Open(found, &error);
        if (!device) {
          Log("libusb: cannot open %s (error %d)\n", device_path.c_str(), error);
        }
        break;
      }
    }
  }
  if (!device) {
    return nullptr;
  }
  open = device;
  return std::make_unique<LibusbHandle>(std::move(device));
}

int LibusbUsb3Driver::OpenLock(const std::string& device_path) {
  // The device's usbfs node: the one object every program of every user that may use the camera opens.
  for (const LibusbApi::Found& found : api_->List()) {
    if (DevicePath(found) == device_path) {
      const std::string node = Format("/dev/bus/usb/%03u/%03u", found.bus, found.address);
      return open(node.c_str(), O_RDWR | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    }
  }
  errno = ENODEV;
  return -1;
}

int LibusbUsb3Driver::CheckAccess(const std::string& position) {
  const MutexLock lock(mutex_);
  for (const LibusbApi::Found& found : api_->List()) {
    if ("usb:[" + position + "]" != DevicePath(found)) {
      continue;
    }
    if (open_[DevicePath(found)].lock()) {
      return 0;
    }
    int error = 0;
    const std::unique_ptr<LibusbDevice> device = api_->Open(found, &error);
    return device ? 0 : (ErrorNumber(error) != 0 ? ErrorNumber(error) : EIO);
  }
  return ENODEV;
}

}  // namespace ostrel
