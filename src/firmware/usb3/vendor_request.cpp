#include "firmware/usb3/vendor_request.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "firmware/usb3/usb3_log.h"
#include "platform/usb3_protocol.h"

namespace ostrel {
namespace {

using usb3::Ack;
using usb3::Command;

constexpr std::uint16_t kControlLimit = 512;
constexpr std::uint16_t kBulkLimitSuper = 1002;
constexpr std::uint16_t kBulkLimitHigh = 490;
constexpr std::uint16_t kBidLimitSuper = 1014;
constexpr std::uint16_t kBidLimitHigh = 502;
constexpr std::size_t kAckBufferSuper = 1024;
constexpr std::size_t kAckBufferHigh = 512;
constexpr std::uint32_t kAckWaitMs = 1000;
constexpr std::uint32_t kShortAckWaitMs = 200;  // request 0xB6 answers fast or not at all
constexpr std::uint8_t kRequestShortWait = 0xB6;
constexpr std::uint8_t kRequestReset = 0xFF;
constexpr int kBulkAcks = 9;
constexpr int kBidReads = 4;
constexpr std::uint32_t kControlErrorPauseMs = 100;
constexpr std::uint32_t kControlTimeoutMs = 1000;

// The identifier of the next bulk command, for every device of the program. The request sequences of one
// device are kept apart by its lock; the counter itself is only ever increased.
std::atomic<std::uint16_t> request_identifier{0};

// Endpoint recovery after a time-out or an acknowledgement that does not belong to the request.
void RecoverEndpoints(Usb3Device& device) {
  Usb3Log(device.ports.debug, "u3VrReq error: unknown ack. Reset endpoints.\n");
  for (const std::uint8_t endpoint : {usb3::kEndpointEvent, usb3::kEndpointCommand, usb3::kEndpointAck}) {
    device.handle->AbortPipe(endpoint);
    device.handle->ClearHalt(endpoint);
  }
  device.handle->ResetDevice();
}

// Writes the command (header and carried data); false, logged, when it does not go out whole.
bool WriteCommand(Usb3Device& device, const Command& command, const std::uint8_t* data,
                  std::uint16_t carried) {
  std::vector<std::uint8_t> bytes(usb3::kCommandHeaderSize + carried);
  command.WriteTo(bytes);
  if (carried > 0) {
    std::memcpy(bytes.data() + usb3::kCommandHeaderSize, data, carried);
  }
  // Goes in as the number of bytes to send and comes back as the number transferred, which the
  // check below compares.
  std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  // A command cut short is not the command: the device must not be left to act on part of it.
  if (XferData30(device, bytes.data(), &size) != 0 || size != bytes.size()) {
    Usb3Log(device.ports.debug, "u3VrReq couldn't write command\n");
    return false;
  }
  return true;
}

// The acknowledgement's header; a read shorter than a header compares as all zero.
Ack ReadAck(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < usb3::kAckHeaderSize) {
    Ack none;
    none.prefix = 0;
    none.command = 0;
    none.status = 0;
    return none;
  }
  return Ack::ReadFrom(bytes);
}

// True when the acknowledgement answers the command; else logs the "bad ack" line.
bool Matches(Usb3Device& device, const Ack& ack, const Command& command) {
  if (ack.prefix == usb3::kPrefix && ack.request_id == command.request_id && ack.command == command.command) {
    return true;
  }
  Usb3Log(device.ports.debug, "VEL u3VrReq bad ack %d!=%d %d!=%d %d!=%d\n", static_cast<int>(ack.prefix),
          static_cast<int>(usb3::kPrefix), ack.request_id, command.request_id, ack.command, command.command);
  return false;
}

// Copies what a finished acknowledgement carries, at most `wanted` bytes.
std::size_t AckData(std::span<const std::uint8_t> read, const Ack& ack, std::uint8_t* out,
                    std::size_t wanted) {
  // The comparison keeps the unsigned subtraction from wrapping on a read shorter than a header.
  const std::size_t available = read.size() > usb3::kAckHeaderSize ? read.size() - usb3::kAckHeaderSize : 0;
  // The smallest of what the device claims, what the caller wants and what arrived: a claim of 100
  // with 64 wanted and 40 arrived copies 40.
  const std::size_t n = std::min({static_cast<std::size_t>(ack.length), wanted, available});
  if (out != nullptr && n > 0) {
    std::memcpy(out, read.data() + usb3::kAckHeaderSize, n);
  }
  return n;
}

std::size_t AckCapacity(const Usb3Device& device) {
  return device.high_speed ? kAckBufferHigh : kAckBufferSuper;
}

}  // namespace

// Reads the counter without using up a value, so a bulk request on another thread can still take
// this identifier first.
std::uint16_t NextRequestIdentifier() {
  return request_identifier.load();
}

int XferData30(Usb3Device& device, std::uint8_t* bytes, std::uint32_t* size) {
  std::uint32_t returned = 0;
  const int error = device.handle->BulkWrite(usb3::kEndpointCommand,
                                             std::span<const std::uint8_t>(bytes, *size), &returned);
  if (error != 0) {
    Usb3Log(device.ports.debug, "XferData30 error %d\r\n", error);
    *size = 0;
    return 1;
  }
  *size = returned;
  return 0;
}

std::unique_ptr<Usb3PendingRead> BeginDataXfer30(Usb3Device& device, std::size_t capacity) {
  int error = 0;
  std::unique_ptr<Usb3PendingRead> read =
      device.overlapped->BeginBulkRead(usb3::kEndpointAck, capacity, &error);
  if (!read) {
    Usb3Log(device.ports.debug, "BeginDataXfer30 error %d\r\n", error);
  }
  return read;
}

int u3VrReq(Usb3Device& device, std::uint8_t request, std::uint16_t value, std::uint16_t index,
            std::uint8_t* data, std::uint16_t length, bool outgoing, bool lock) {
  if (length > kControlLimit) {
    return 1;
  }
  const ScopedResourceLock guard(device, lock);
  if (!guard.ok()) {
    return 1;
  }
  std::array<std::uint8_t, kControlLimit> area{};
  std::size_t stage = length;
  if (data == nullptr && length == 0) {
    // The camera's firmware takes no empty vendor request: one byte holding the request code goes instead.
    // The controller's boot loader would take that byte as a one-byte RAM write (a start of the loaded
    // image is a request with no data stage at all), so it gets the request without it.
    area[0] = request;
    stage = device.boot_loader ? 0 : 1;
  } else if (outgoing && data != nullptr) {
    std::memcpy(area.data(), data, length);
  }
  std::uint32_t transferred = 0;
  const int error =
      device.handle->ControlTransfer(outgoing ? usb3::kRequestTypeOut : usb3::kRequestTypeIn, request, value,
                                     index, std::span(area.data(), stage), kControlTimeoutMs, &transferred);
  if (error != 0) {
    Usb3Log(device.ports.debug, "u3VrReq DeviceIoControl error: %d\n", error);
    if (device.ports.clock != nullptr) {
      device.ports.clock->SleepMs(kControlErrorPauseMs);
    }
    return 1;
  }
  if (!outgoing && data != nullptr) {
    std::memcpy(data, area.data(), length);
  }
  return 0;
}

int u3VrReqBulk(Usb3Device& device, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                std::uint8_t* data, std::uint16_t length, bool outgoing, bool lock) {
  if (length > (device.high_speed ? kBulkLimitHigh : kBulkLimitSuper)) {
    return 1;
  }
  const ScopedResourceLock guard(device, lock);
  if (!guard.ok()) {
    return 1;
  }
  Command command;
  // Only outgoing data travels with the command, while command.length names the wanted size in
  // both directions: writing 64 bytes gives a payload_length of 74, reading 64 gives 10.
  const std::uint16_t carried = outgoing ? length : 0;
  command.payload_length = static_cast<std::uint16_t>(10 + carried);
  // Matches compares with this copy, so requests to other devices may move the counter in the
  // meantime.
  command.request_id = request_identifier.load();
  command.direction = outgoing ? usb3::Direction::kHostToDevice : usb3::Direction::kDeviceToHost;
  command.request = request;
  command.value = value;
  command.index = index;
  command.length = length;
  if (!WriteCommand(device, command, data, carried)) {
    // Used up even though the write failed, so that a late answer to this command cannot pass for
    // the next one's.
    ++request_identifier;
    return 1;
  }
  // A reset returns 1 whether or not the command went out; only the log line tells the two apart.
  if (request == kRequestReset) {
    Usb3Log(device.ports.debug, "u3VrReq Sent reset Not wait ack\n");
    return 1;  // the device leaves the bus without answering
  }
  int result = 1;
  std::uint32_t wait = request == kRequestShortWait ? kShortAckWaitMs : kAckWaitMs;
  // Only a pending acknowledgement leads to another pass; every other outcome leaves the loop.
  for (int acks = 1;; ++acks) {
    std::unique_ptr<Usb3PendingRead> read = BeginDataXfer30(device, AckCapacity(device));
    if (!read) {
      Usb3Log(device.ports.debug, "u3VrReq coudn't read ack\n");
      break;
    }
    if (read->Wait(wait) != Usb3PendingRead::Result::kDone) {
      Usb3Log(device.ports.debug, "u3VrReqBulk u3VrReq timeout\n");
      read.reset();  // cancelled before the endpoints are touched
      RecoverEndpoints(device);
      break;
    }
    const Ack ack = ReadAck(read->Data());
    if (!Matches(device, ack, command)) {
      RecoverEndpoints(device);
      break;
    }
    if (ack.status == usb3::kAckFailed) {
      break;
    }
    if (ack.status == usb3::kAckPending) {
      if (acks == kBulkAcks) {
        break;
      }
      // A pending acknowledgement uses its length field for the milliseconds to allow for the next
      // one, replacing the 200 or 1000 ms of the first wait.
      wait = ack.length;
      continue;
    }
    if (!outgoing) {
      // An answer shorter than asked still succeeds, and the rest of the caller's buffer keeps its
      // old contents.
      AckData(read->Data(), ack, data, length);
    }
    result = 0;
    break;
  }
  ++request_identifier;
  return result;
}

// Sends and receives within one exchange. Unlike u3VrReqBulk, it reads on after a time-out or a
// foreign acknowledgement and leaves the endpoints alone, so a silent device costs four waits of
// 1000 ms before the result is 1.
int u3VrReqBulkBid(Usb3Device& device, std::uint8_t request, const std::uint8_t* sent,
                   std::uint16_t sent_length, std::uint8_t* received, std::uint16_t capacity,
                   std::uint16_t* received_length, bool lock) {
  if (sent_length > (device.high_speed ? kBidLimitHigh : kBidLimitSuper)) {
    return 1;
  }
  const ScopedResourceLock guard(device, lock);
  if (!guard.ok()) {
    return 1;
  }
  // Cleared before the command goes out, so later failures report no data; the refusals above
  // leave it untouched.
  if (received_length != nullptr) {
    *received_length = 0;
  }
  const std::uint16_t carried = sent != nullptr ? sent_length : 0;
  Command command;
  command.payload_length = static_cast<std::uint16_t>(10 + carried);
  command.request_id = request_identifier.load();
  command.direction = usb3::Direction::kBoth;
  command.request = request;
  // Names the bytes sent when there are some, otherwise the room for the answer: 12 sent gives 12,
  // none sent with a capacity of 260 gives 260.
  command.length = carried > 0 ? carried : capacity;
  if (!WriteCommand(device, command, sent, carried)) {
    ++request_identifier;
    return 1;
  }
  int result = 1;
  std::uint32_t wait = kAckWaitMs;
  for (int reads = 0; reads < kBidReads; ++reads) {
    const std::unique_ptr<Usb3PendingRead> read = BeginDataXfer30(device, AckCapacity(device));
    if (!read) {
      Usb3Log(device.ports.debug, "u3VrReq coudn't read ack\n");
      break;
    }
    if (read->Wait(wait) != Usb3PendingRead::Result::kDone) {
      Usb3Log(device.ports.debug, "u3VrReqBulkBid u3VrReq timeout\n");
      // Restores the normal wait, or the time set by an earlier pending acknowledgement would
      // carry over to the next read.
      wait = kAckWaitMs;
      continue;  // the abandoned read is cancelled with its object, before the next one starts
    }
    const Ack ack = ReadAck(read->Data());
    // A late answer to an earlier command can arrive first; it is skipped at the cost of one read.
    if (!Matches(device, ack, command)) {
      wait = kAckWaitMs;
      continue;
    }
    if (ack.status == usb3::kAckFailed) {
      break;
    }
    if (ack.status == usb3::kAckPending) {
      Usb3Log(device.ports.debug, "u3VrReq received pending %dms\n", ack.length);
      wait = ack.length;
      continue;
    }
    // An answer larger than the capacity is not copied even in part: 300 bytes for a capacity of
    // 260 return 0 with *received_length at 0.
    if (ack.length != 0 && received != nullptr && ack.length <= capacity) {
      const std::size_t n = AckData(read->Data(), ack, received, capacity);
      if (received_length != nullptr) {
        *received_length = static_cast<std::uint16_t>(n);
      }
    }
    result = 0;
    break;
  }
  ++request_identifier;
  return result;
}

// The length limit depends on the route: 512 over endpoint 0, 1002 or 490 over the bulk channel.
// Longer data has to be split by the caller, with MaxTransferChunk giving a size that fits.
int VendorRequest(Usb3Device& device, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                  std::uint8_t* data, std::uint16_t length, bool outgoing, bool lock) {
  return device.bulk_commands ? u3VrReqBulk(device, request, value, index, data, length, outgoing, lock)
                              : u3VrReq(device, request, value, index, data, length, outgoing, lock);
}

std::uint16_t MaxTransferChunk(const Usb3Device& device) {
  if (!device.bulk_commands) {
    return 64;
  }
  const std::uint16_t limit = device.high_speed ? kBulkLimitHigh : kBulkLimitSuper;
  // Integer division rounds down to a multiple of 64: 1002 gives 960 and 490 gives 448.
  return static_cast<std::uint16_t>(limit / 64 * 64);
}

}  // namespace ostrel
