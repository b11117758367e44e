/*
 * Plays back recorded USB calls in place of real hardware. The constructor sorts the recording
 * into queues, and the driver and handle methods describe each call they get as a request and pass
 * it to Answer, which compares it with the front of the matching queue and hands out the recorded
 * result. The first mismatch is kept in difference_ and makes later calls fail. Exchange numbers
 * may differ from the recording, so Answer notes the shift of each bulk command per device, and a
 * pending read applies it through Renumber when waited for. Handles and reads keep a reference to
 * the driver, which must outlive them.
 */
#include "sim/usb3_replay.h"

#include <algorithm>
#include <cerrno>

#include "platform/usb3_protocol.h"
#include "util/fixed_text.h"
#include "util/running_log.h"

namespace ostrel::sim {

namespace {

// Whether bytes are a bulk command or acknowledgement of the transport, which carry its exchange number.
bool IsExchange(const std::vector<std::uint8_t>& bytes) {
  // The exchange number is the 16-bit value at offset 10, hence at least 12 bytes; the size is
  // tested first so that shorter data is never read.
  return bytes.size() >= 12 && usb3::Get32(bytes, 0) == usb3::kPrefix;
}

// A replayed bulk read: its outcome is known from the start; its data, an acknowledgement, is numbered for
// the command it answers when it is waited for (the read starts before the command goes out).
class ReplayRead : public Usb3PendingRead {
 public:
  ReplayRead(const ReplayUsb3Driver& replay, Usb3RecordedCall end) : replay_(replay), end_(std::move(end)) {}
  Result Wait(std::uint32_t) override {
    if (!renumbered_) {  // once: a read may be waited for again
      replay_.Renumber(end_.device, end_.in);
      renumbered_ = true;
    }
    // Any other result counts as a timeout, including the one Answer sets for a read without a
    // recorded end.
    return end_.result == "done"     ? Result::kDone
           : end_.result == "failed" ? Result::kFailed
                                     : Result::kTimeout;
  }
  // Until the first Wait this still holds the recorded exchange number. The span points into this
  // object and ends with it.
  std::span<const std::uint8_t> Data() const override { return end_.in; }

 private:
  const ReplayUsb3Driver& replay_;
  Usb3RecordedCall end_;
  bool renumbered_ = false;
};

class ReplayHandle : public Usb3Handle {
 public:
  ReplayHandle(ReplayUsb3Driver& replay, std::string device) : replay_(replay), device_(std::move(device)) {}

  int ControlTransfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                      std::uint16_t index, std::span<std::uint8_t> data, std::uint32_t,
                      std::uint32_t* transferred) override {
    const Usb3RecordedCall asked = Usb3ControlRequest(device_, request_type, request, value, index, data);
    const Usb3RecordedCall answer = replay_.Answer(asked);
    // A call refused by the replay has no input bytes, so the caller's buffer then stays as it
    // was.
    std::copy_n(answer.in.begin(), std::min(answer.in.size(), data.size()), data.begin());
    if (transferred != nullptr) {
      *transferred = answer.status == 0 ? answer.count : 0;
    }
    return answer.status;
  }
  int BulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> data, std::uint32_t* written) override {
    Usb3RecordedCall asked = Call("bulk_write");
    asked.endpoint = endpoint;
    asked.out.assign(data.begin(), data.end());
    const Usb3RecordedCall answer = replay_.Answer(asked);
    if (written != nullptr) {
      *written = answer.status == 0 ? answer.count : 0;
    }
    return answer.status;
  }
  // The request takes its place in the device's queue here, not in Wait, so reads must begin in
  // the recorded order. error is written only when the start fails and null is returned.
  std::unique_ptr<Usb3PendingRead> BeginBulkRead(std::uint8_t endpoint, std::size_t capacity,
                                                 int* error) override {
    Usb3RecordedCall asked = Call("bulk_read");
    asked.endpoint = endpoint;
    asked.length = static_cast<std::uint32_t>(capacity);
    Usb3RecordedCall answer = replay_.Answer(asked);
    if (answer.status != 0) {
      if (error != nullptr) {
        *error = answer.status;
      }
      return nullptr;
    }
    // The caller is never given more than the capacity it asked for.
    if (answer.in.size() > capacity) {
      answer.in.resize(capacity);
    }
    return std::make_unique<ReplayRead>(replay_, std::move(answer));
  }
  int Speed(UsbSpeed* speed) override {
    const Usb3RecordedCall answer = replay_.Answer(Call("speed"));
    if (speed != nullptr) {
      *speed = answer.result == "super"  ? UsbSpeed::kSuper
               : answer.result == "high" ? UsbSpeed::kHigh
                                         : UsbSpeed::kOther;
    }
    return answer.status;
  }
  int AbortPipe(std::uint8_t endpoint) override { return Simple("abort", endpoint); }
  int ClearHalt(std::uint8_t endpoint) override { return Simple("clear_halt", endpoint); }
  int ResetDevice() override { return Simple("reset", 0); }

 private:
  Usb3RecordedCall Call(const char* name) const {
    Usb3RecordedCall call;
    call.call = name;
    call.device = device_;
    return call;
  }
  int Simple(const char* name, std::uint8_t endpoint) {
    Usb3RecordedCall asked = Call(name);
    asked.endpoint = endpoint;
    return replay_.Answer(asked).status;
  }

  ReplayUsb3Driver& replay_;
  std::string device_;
};

}  // namespace

ReplayUsb3Driver::ReplayUsb3Driver(std::vector<Usb3RecordedCall> calls, Usb3Driver& locks) : locks_(locks) {
  const MutexLock lock(mutex_);
  std::size_t line = 1;  // the format's line
  for (Usb3RecordedCall& call : calls) {
    ++line;
    // No caller asks for a read's end, so it is kept out of the queues and found by id when its
    // bulk_read is answered.
    if (call.call == "read_end") {
      read_ends_[call.id] = std::move(call);
      continue;
    }
    // Order is enforced within a queue but not between queues, so calls to different devices may
    // interleave differently than recorded. The "@" keeps access checks of a position apart from
    // calls on a device of the same name.
    const std::string key = call.call == "enumerate"      ? std::string()
                            : call.call == "check_access" ? "@" + call.device
                                                          : call.device;
    queues_[key].push_back({line, std::move(call)});
  }
}

Usb3RecordedCall ReplayUsb3Driver::Answer(const Usb3RecordedCall& asked) {
  const MutexLock lock(mutex_);
  Usb3RecordedCall failed;
  failed.status = ENODEV;
  if (!difference_.empty()) {
    return failed;
  }
  const std::string key = asked.call == "enumerate"      ? std::string()
                          : asked.call == "check_access" ? "@" + asked.device
                                                         : asked.device;
  std::deque<Recorded>& queue = queues_[key];
  // A command is compared without its exchange number.
  Usb3RecordedCall recorded = queue.empty() ? Usb3RecordedCall() : queue.front().call;
  Usb3RecordedCall compared = asked;
  // Both sides must carry an exchange number; otherwise the bytes are compared unchanged.
  const bool exchange = asked.call == "bulk_write" && IsExchange(recorded.out) && IsExchange(asked.out);
  if (exchange) {
    usb3::Put16(recorded.out, 10, 0);
    usb3::Put16(compared.out, 10, 0);
  }
  if (queue.empty() || !SameUsb3Request(recorded, compared)) {
    // The message uses the untouched requests, so it shows the real exchange numbers rather than
    // the zeroed copies.
    difference_ = queue.empty()
                      ? Format("USB replay: %s was asked after the recording's last call of its device",
                               DescribeUsb3Request(asked).c_str())
                      : Format("USB replay: the recording's line %zu differs\nrecorded: %s\nasked:    %s",
                               queue.front().line, DescribeUsb3Request(queue.front().call).c_str(),
                               DescribeUsb3Request(asked).c_str());
    Log("%s\n", difference_.c_str());
    // The call that differs gets EPROTO, the ones after it ENODEV.
    failed.status = EPROTO;
    return failed;
  }
  Usb3RecordedCall answer = std::move(queue.front().call);
  queue.pop_front();
  if (exchange) {
    // The difference wraps at 16 bits: recorded 5 and asked 3 give 65534, and adding that to an
    // acknowledgement's 5 gives 3 again.
    renumber_[asked.device] =
        static_cast<std::uint16_t>(usb3::Get16(asked.out, 10) - usb3::Get16(answer.out, 10));
  }
  if (answer.call == "bulk_read" && answer.status == 0) {
    const auto end = read_ends_.find(answer.id);
    if (end != read_ends_.end()) {
      answer.result = end->second.result;
      answer.in = std::move(end->second.in);
      read_ends_.erase(end);
    } else {
      answer.result = "timeout";  // the recording ended with the read still waiting
    }
  }
  return answer;
}

// Applies the shift of the device's latest bulk command, so a read should be waited for before a
// command with another shift goes out. Data that is no exchange, or a device without a shift, is
// left alone. It takes mutex_ itself, as Answer does.
void ReplayUsb3Driver::Renumber(const std::string& device, std::vector<std::uint8_t>& data) const {
  const MutexLock lock(mutex_);
  const auto shift = renumber_.find(device);
  if (shift != renumber_.end() && IsExchange(data)) {
    usb3::Put16(data, 10, static_cast<std::uint16_t>(usb3::Get16(data, 10) + shift->second));
  }
}

// Empty while no call has differed; recorded calls that were never asked for do not show here.
std::string ReplayUsb3Driver::difference() const {
  const MutexLock lock(mutex_);
  return difference_;
}

// A refused call gives an empty list, which looks the same as no device present; difference()
// tells them apart.
std::vector<Usb3Driver::Interface> ReplayUsb3Driver::EnumeratePresent(Usb3InterfaceClass interface_class) {
  Usb3RecordedCall asked;
  asked.call = "enumerate";
  asked.flag = interface_class == Usb3InterfaceClass::kControllerDriver;
  return Answer(asked).interfaces;
}

std::unique_ptr<Usb3Handle> ReplayUsb3Driver::Open(const std::string& device_path, bool overlapped) {
  Usb3RecordedCall asked;
  asked.call = "open";
  asked.device = device_path;
  asked.flag = overlapped;
  return Answer(asked).status == 0 ? std::make_unique<ReplayHandle>(*this, device_path) : nullptr;
}

int ReplayUsb3Driver::CheckAccess(const std::string& position) {
  Usb3RecordedCall asked;
  asked.call = "check_access";
  asked.device = position;
  return Answer(asked).status;
}

}  // namespace ostrel::sim
