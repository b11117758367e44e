/*
 * Puts simulated USB devices on a umockdev testbed and answers the usbfs ioctls made on their
 * nodes from a virtual FX3. Add describes a device and connects it to HandleIoctl, which works
 * under that device's mutex. Control transfers and bulk writes finish during submission, while
 * reads wait until the FX3 has an answer or they are cancelled; Reap hands finished URBs back.
 * RunUnderUmockdev has to restart the program with the preload library before the testbed can
 * intercept anything. NoAccessOverride lets the permissions set by DenyAccess count even for a
 * privileged process.
 */
#include "support/emulated_usb.h"

#include <linux/capability.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/mutex.h"

namespace ostrel::testing_support {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSetupSize = 8;

// A URB the device holds, with the reference that keeps libusb's view of it alive.
struct Urb {
  // The queue entry owns this reference; it is released when the URB is reaped or the bus is
  // destroyed.
  UMockdevIoctlData* data = nullptr;
  // Used only in the queue of cancelled URBs; elsewhere it keeps its default.
  Clock::time_point ready{};
};

usbdevfs_urb* UrbOf(UMockdevIoctlData* data) {
  return reinterpret_cast<usbdevfs_urb*>(data->data);
}

// Padded to four digits, as sysfs shows vendor and product IDs: 0x4b4 becomes "04b4".
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

// Keeps the low byte only, so a 16-bit ID is written low byte first by two calls: 0x04b4 gives
// "b4", then "04" from the value shifted by 8.
std::string Hex2(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}

}  // namespace

// From submission until it is reaped, a URB sits in exactly one of the three queues. The mutex
// covers the queues and both flags, which the test reads while ioctls may be arriving.
struct EmulatedUsbBus::Device {
  Spec spec;
  UMockdevIoctlBase* handler = nullptr;
  mutable Mutex mutex;
  std::deque<Urb> done;       // completed, waiting to be reaped
  std::deque<Urb> reads;      // acknowledgement reads waiting for the device's answer
  std::deque<Urb> discarded;  // cancelled, reaped once their delay has passed
  // Set by every request except the capabilities query.
  bool touched = false;
  // Set when a claim that also disconnects the kernel driver succeeds; nothing here resets it.
  bool detached = false;

  // A transfer's buffer as the test process sees it (the handler shares the address space).
  static std::uint8_t* Buffer(UMockdevIoctlData* data) {
    return static_cast<std::uint8_t*>(UrbOf(data)->buffer);
  }

  // The status is 0 or a negative errno, as usbfs reports it. The URB's reference passes to the
  // finished queue.
  void Complete(UMockdevIoctlData* data, int status, int actual) {
    usbdevfs_urb* urb = UrbOf(data);
    urb->status = status;
    urb->actual_length = actual;
    done.push_back({data, {}});
  }

  // The setup packet, then a data stage of wLength bytes in the same buffer, as usbfs hands them over.
  void Control(UMockdevIoctlData* data) {
    usbdevfs_urb* urb = UrbOf(data);
    std::uint8_t* setup = Buffer(data);
    // wLength is little-endian: bytes 0x40 0x01 give 0x0140, or 320.
    const std::size_t length = static_cast<std::size_t>(setup[6] | setup[7] << 8);
    // The buffer must hold the 8 setup bytes and the data stage, so a wLength of 64 needs 72
    // bytes. The negative test comes first because the cast would turn such a length into a huge
    // one that passes.
    if (urb->buffer_length < 0 || static_cast<std::size_t>(urb->buffer_length) < kSetupSize + length) {
      Complete(data, -EINVAL, 0);
      return;
    }
    std::uint32_t transferred = 0;
    const int error =
        spec.fx3->ControlTransfer(setup[0], setup[1], static_cast<std::uint16_t>(setup[2] | setup[3] << 8),
                                  static_cast<std::uint16_t>(setup[4] | setup[5] << 8),
                                  std::span<std::uint8_t>(setup + kSetupSize, length), &transferred);
    // A control transfer's actual length leaves out the setup packet.
    Complete(data, -error, error == 0 ? static_cast<int>(transferred) : 0);
  }

  // Bit 0x80 of the endpoint address marks the direction to the host. A read is only queued here,
  // since the device may answer later.
  void Submit(UMockdevIoctlData* data) {
    usbdevfs_urb* urb = UrbOf(data);
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
      Control(data);
    } else if ((urb->endpoint & 0x80) == 0) {
      std::uint32_t written = 0;
      const int error = spec.fx3->BulkWrite(
          std::span<const std::uint8_t>(Buffer(data), static_cast<std::size_t>(urb->buffer_length)),
          &written);
      // Unlike a control transfer, a failed write still reports the bytes the device took.
      Complete(data, -error, static_cast<int>(written));
    } else {
      reads.push_back({data, {}});
    }
  }

  // The next URB that can be reaped: a finished one, a cancelled one whose delay has passed, or an
  // acknowledgement read the device has answered meanwhile.
  UMockdevIoctlData* Reap() {
    // Looking at the front is enough: one device uses the same delay for all its cancellations, so
    // they come due in the order they were made.
    if (!discarded.empty() && discarded.front().ready <= Clock::now()) {
      UMockdevIoctlData* data = discarded.front().data;
      discarded.pop_front();
      UrbOf(data)->status = -ENOENT;
      UrbOf(data)->actual_length = 0;
      return data;
    }
    // The device's answer is taken only when a read is there to receive it and nothing finished is
    // waiting.
    if (done.empty() && !reads.empty()) {
      bool gone = false;
      std::optional<std::vector<std::uint8_t>> ack = spec.fx3->TakeAck(0, &gone);
      if (ack || gone) {
        UMockdevIoctlData* data = reads.front().data;
        reads.pop_front();
        // An answer longer than the read's buffer is cut: 20 bytes into a buffer of 16 report 16.
        const std::size_t n = ack ? std::min<std::size_t>(ack->size(), UrbOf(data)->buffer_length) : 0;
        if (ack) {
          std::copy_n(ack->begin(), n, Buffer(data));
        }
        // A device that has gone without an answer ends the read with ENODEV and no bytes.
        Complete(data, ack ? 0 : -ENODEV, static_cast<int>(n));
      }
    }
    if (done.empty()) {
      return nullptr;
    }
    UMockdevIoctlData* data = done.front().data;
    done.pop_front();
    return data;
  }

  // Finds a waiting read by the URB's address in the client. One that has already finished is not
  // found, and the caller reports EINVAL.
  bool Discard(unsigned long address) {
    for (auto read = reads.begin(); read != reads.end(); ++read) {
      if (read->data->client_addr == address) {
        // The reference moves to the cancelled queue, where Reap leaves it until the delay is
        // over. The copy must be made before the erase, which invalidates the iterator.
        discarded.push_back({read->data, Clock::now() + std::chrono::milliseconds(spec.cancel_delay_ms)});
        reads.erase(read);
        if (spec.fx3) {
          spec.fx3->ReadCancelled();
        }
        return true;
      }
    }
    return false;
  }
};

namespace {

// Each path completes the client exactly once, with -1 and an errno on failure, and returns TRUE
// to tell umockdev that the request was handled.
gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  auto& device = *static_cast<EmulatedUsbBus::Device*>(user_data);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const MutexLock lock(device.mutex);
  // Answered before the device counts as touched, because libusb asks for this merely on opening a
  // device.
  if (request == USBDEVFS_GET_CAPABILITIES) {
    UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
    *reinterpret_cast<guint32*>(caps->data) =
        USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
    umockdev_ioctl_data_unref(caps);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
  // Set before the check for an FX3, so that refused requests count as well.
  device.touched = true;
  if (!device.spec.fx3) {
    umockdev_ioctl_client_complete(client, -1, EIO);  // nobody should be talking to this device
    return TRUE;
  }
  switch (request) {
    case USBDEVFS_GETDRIVER: {
      if (!device.spec.kernel_driver || device.detached) {
        umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver bound
        return TRUE;
      }
      UMockdevIoctlData* driver = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
      std::snprintf(reinterpret_cast<usbdevfs_getdriver*>(driver->data)->driver, USBDEVFS_MAXDRIVERNAME + 1,
                    "%s", "usb-storage");
      umockdev_ioctl_data_unref(driver);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
      // With a kernel driver bound, a plain claim is refused: the driver must be detached first.
      if (device.spec.kernel_driver && !device.detached) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return TRUE;
      }
      umockdev_ioctl_client_complete(client, device.spec.claim_error != 0 ? -1 : 0, device.spec.claim_error);
      return TRUE;
    case USBDEVFS_DISCONNECT_CLAIM:
      // A failing claim leaves the driver bound, and a device without a kernel driver never counts
      // as detached.
      device.detached = device.detached || (device.spec.kernel_driver && device.spec.claim_error == 0);
      umockdev_ioctl_client_complete(client, device.spec.claim_error != 0 ? -1 : 0, device.spec.claim_error);
      return TRUE;
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_IOCTL:
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    case USBDEVFS_CLEAR_HALT: {
      UMockdevIoctlData* endpoint = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
      const int error = device.spec.fx3->ResetPipe(
          static_cast<std::uint8_t>(*reinterpret_cast<unsigned int*>(endpoint->data)));
      umockdev_ioctl_data_unref(endpoint);
      umockdev_ioctl_client_complete(client, error != 0 ? -1 : 0, error);
      return TRUE;
    }
    case USBDEVFS_RESET: {
      const int error = device.spec.fx3->ResetPort();
      umockdev_ioctl_client_complete(client, error != 0 ? -1 : 0, error);
      return TRUE;
    }
    case USBDEVFS_SUBMITURB: {
      UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
      // Resolving the pointer makes the transfer's bytes reachable through the URB and must come
      // before Submit, which uses them. The URB's data keeps the buffer, so the extra reference
      // can go.
      UMockdevIoctlData* buffer =
          umockdev_ioctl_data_resolve(data, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                      static_cast<gsize>(UrbOf(data)->buffer_length), nullptr);
      umockdev_ioctl_data_unref(buffer);
      device.Submit(data);  // the device holds the reference until the URB is reaped
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      // Neither form waits here: with nothing to reap, the blocking request gets EAGAIN too.
      UMockdevIoctlData* data = device.Reap();
      if (data == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return TRUE;
      }
      UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
      // Gives the client back the address of its own URB. It needs the data, so the reference that
      // came from the queue is dropped only afterwards.
      umockdev_ioctl_data_set_ptr(pointer, 0, data);
      umockdev_ioctl_data_unref(pointer);
      umockdev_ioctl_data_unref(data);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_DISCARDURB: {
      // For this request the argument is itself the URB's address, so it is compared as it stands
      // and not resolved.
      const bool found =
          device.Discard(reinterpret_cast<unsigned long>(*reinterpret_cast<void**>(arg->data)));
      umockdev_ioctl_client_complete(client, found ? 0 : -1, found ? 0 : EINVAL);
      return TRUE;
    }
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
  }
}

}  // namespace

EmulatedUsbBus::EmulatedUsbBus() : testbed_(umockdev_testbed_new()) {}

// URBs that were never reaped still hold references, which are released before their handler and,
// last, the testbed.
EmulatedUsbBus::~EmulatedUsbBus() {
  for (const std::unique_ptr<Device>& device : devices_) {
    for (std::deque<Urb>* held : {&device->done, &device->reads, &device->discarded}) {
      for (const Urb& urb : *held) {
        umockdev_ioctl_data_unref(urb.data);
      }
    }
    g_clear_object(&device->handler);
  }
  g_clear_object(&testbed_);
}

// Returns the index the other methods take. The device number is that index plus 2 whatever the
// bus, so the first device is 002; DenyAccess relies on this to rebuild the node's path.
int EmulatedUsbBus::Add(const Spec& spec) {
  auto device = std::make_unique<Device>();
  device->spec = spec;
  const int number = static_cast<int>(devices_.size()) + 2;  // address 1 is each bus's root hub
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", spec.bus, number);
  std::string name = std::to_string(spec.bus) + "-";
  // Builds the sysfs name: bus 3 with ports 1 and 4 becomes "3-1.4".
  for (std::size_t i = 0; i < spec.ports.size(); ++i) {
    name += (i > 0 ? "." : "") + std::to_string(spec.ports[i]);
  }
  device->handler = umockdev_ioctl_base_new();
  // The handler keeps a raw pointer. It stays valid when the list grows, because the list moves
  // only the owning pointers and not the devices.
  g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(HandleIoctl), device.get());
  umockdev_testbed_attach_ioctl(testbed_, node, device->handler, nullptr);
  // A device descriptor of the vendor and product, one configuration with one vendor interface and the
  // command, acknowledgement and event endpoints.
  const std::string descriptors = "12010003000000" + std::string("09") + Hex2(spec.vendor) +
                                  Hex2(spec.vendor >> 8) + Hex2(spec.product) + Hex2(spec.product >> 8) +
                                  "0001010203010902270001010080fa0904000003ff000000" +
                                  "0705020200040007058202000400070581030800" + "04";
  // umockdev's description format: P is the sysfs path, N the node without "/dev/", E a property,
  // A a text attribute and H a binary one in hex. The escaped \\n becomes the newline that ends a
  // sysfs value. An empty serial leaves the attribute out.
  const std::string text =
      "P: /devices/pci0000:00/0000:00:14.0/usb" + std::to_string(spec.bus) + "/" + name +
      "\nN: " + std::string(node + 5) +
      "\nE: SUBSYSTEM=usb\nE: DRIVER=usb\nE: BUSNUM=" + std::to_string(spec.bus) +
      "\nE: DEVNUM=" + std::to_string(number) + "\nE: DEVNAME=" + node +
      "\nE: DEVTYPE=usb_device\nA: bConfigurationValue=1\\n\nA: busnum=" + std::to_string(spec.bus) +
      "\\n\nA: devnum=" + std::to_string(number) + "\\n\nA: speed=" + std::to_string(spec.speed) +
      "\\n\nA: idVendor=" + Hex4(spec.vendor) + "\\n\nA: idProduct=" + Hex4(spec.product) + "\\n\n" +
      (spec.serial.empty() ? "" : "A: serial=" + spec.serial + "\\n\n") + "H: descriptors=" + descriptors +
      "\n";
  umockdev_testbed_add_from_string(testbed_, text.c_str(), nullptr);
  devices_.push_back(std::move(device));
  return static_cast<int>(devices_.size()) - 1;
}

// Clears the mode bits of the node inside the testbed's root directory. A process that may
// override file permissions can still open it unless a NoAccessOverride is alive.
void EmulatedUsbBus::DenyAccess(int device) {
  const Spec& spec = devices_.at(static_cast<std::size_t>(device))->spec;
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", spec.bus, device + 2);
  gchar* root = umockdev_testbed_get_root_dir(testbed_);  // the caller's to free
  const std::string file = std::string(root) + node;
  g_free(root);
  if (chmod(file.c_str(), 0) != 0) {
    std::fprintf(stderr, "cannot deny access to %s: %s\n", file.c_str(), std::strerror(errno));
  }
}

namespace {

// Version 3 of the interface splits the 64 capability bits over two structures, hence the array of
// two. Process ID 0 means the calling thread.
bool Capabilities(bool set, __user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

}  // namespace

NoAccessOverride::NoAccessOverride() {
  __user_cap_data_struct data[2] = {};
  if (!Capabilities(false, data)) {
    return;
  }
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  // Only the effective set is reduced. The capabilities stay permitted, which lets the destructor
  // raise them again. Both have numbers below 32, so they lie in the first structure.
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  Capabilities(true, data);
}

NoAccessOverride::~NoAccessOverride() {
  __user_cap_data_struct data[2] = {};
  // Reads the current sets again so that only the effective ones are put back.
  if (Capabilities(false, data)) {
    data[0].effective = saved_[0];
    data[1].effective = saved_[1];
    Capabilities(true, data);
  }
}

bool EmulatedUsbBus::Touched(int device) const {
  const MutexLock lock(devices_.at(static_cast<std::size_t>(device))->mutex);
  return devices_[static_cast<std::size_t>(device)]->touched;
}

bool EmulatedUsbBus::Detached(int device) const {
  const MutexLock lock(devices_.at(static_cast<std::size_t>(device))->mutex);
  return devices_[static_cast<std::size_t>(device)]->detached;
}

// Counts cancelled URBs not yet reaped, including those whose delay has already passed.
int EmulatedUsbBus::LateCancels(int device) const {
  const MutexLock lock(devices_.at(static_cast<std::size_t>(device))->mutex);
  return static_cast<int>(devices_[static_cast<std::size_t>(device)]->discarded.size());
}

// On the first call the program is replaced and the call does not return, so whatever ran before
// it runs again. The restarted program gets true; false means that the restart failed.
bool RunUnderUmockdev(int argc, char** argv) {
  (void)argc;
  // The variable marks the re-executed program, so that a missing library cannot loop.
  constexpr const char* kMarker = "OSTREL_UMOCKDEV_PRELOADED";
  if (std::getenv(kMarker) != nullptr) {
    return true;
  }
  setenv(kMarker, "1", 1);
  // The preload library goes first; the sanitizers are told not to insist on coming first themselves.
  const char* preload = std::getenv("LD_PRELOAD");
  // Libraries already preloaded are kept after a colon: "a.so" becomes
  // "libumockdev-preload.so.0:a.so".
  const std::string libraries =
      std::string("libumockdev-preload.so.0") + (preload != nullptr ? std::string(":") + preload : "");
  setenv("LD_PRELOAD", libraries.c_str(), 1);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options =
      std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "verify_asan_link_order=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
  // This link names the running binary whatever argv[0] says, and execv passes on the environment
  // changed above.
  execv("/proc/self/exe", argv);
  return false;
}

}  // namespace ostrel::testing_support
