/*
 * Passes driver, handle and pending-read calls on to the inner objects and writes each of those
 * calls, with its answer, as a line through Record. Open wraps the inner handle, and that wrapper
 * in turn wraps the reads it starts, so calls further down are recorded too. A bulk read gives two
 * lines joined by an id: one when it starts, one when its object is destroyed. One mutex guards
 * the file, its size, the clock and the read counter; the inner calls run outside it, so a slow
 * transfer does not hold up other recorded calls. Handles and reads keep a reference to the
 * driver, which must outlive them.
 */
#include "platform/usb3_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// A handle whose calls are recorded with the device they belong to.
class RecordingHandle : public Usb3Handle {
 public:
  RecordingHandle(RecordingUsb3Driver& recorder, std::unique_ptr<Usb3Handle> inner, std::string device)
      : recorder_(recorder), inner_(std::move(inner)), device_(std::move(device)) {}

  int ControlTransfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                      std::uint16_t index, std::span<std::uint8_t> data, std::uint32_t timeout_ms,
                      std::uint32_t* transferred) override {
    // Built before the transfer, so an outgoing data stage is copied as the caller handed it over.
    Usb3RecordedCall call = Usb3ControlRequest(device_, request_type, request, value, index, data);
    const bool in = (request_type & 0x80) != 0;
    std::uint32_t done = 0;
    call.status = inner_->ControlTransfer(request_type, request, value, index, data, timeout_ms, &done);
    call.count = done;
    if (in && call.status == 0) {
      // The copy is bounded by the caller's buffer: if the inner handle reports 64 bytes for a
      // 4-byte buffer, 4 are kept here while the count stays 64.
      call.in.assign(data.begin(), data.begin() + std::min<std::size_t>(done, data.size()));
    }
    // The inner handle fills a local counter, so the count is recorded even when the caller passes
    // null.
    if (transferred != nullptr) {
      *transferred = done;
    }
    const int status = call.status;
    recorder_.Record(std::move(call));
    return status;
  }

  int BulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> data, std::uint32_t* written) override {
    Usb3RecordedCall call = Call("bulk_write");
    call.endpoint = endpoint;
    call.out.assign(data.begin(), data.end());
    std::uint32_t done = 0;
    call.status = inner_->BulkWrite(endpoint, data, &done);
    call.count = done;
    if (written != nullptr) {
      *written = done;
    }
    const int status = call.status;
    recorder_.Record(std::move(call));
    return status;
  }

  std::unique_ptr<Usb3PendingRead> BeginBulkRead(std::uint8_t endpoint, std::size_t capacity,
                                                 int* error) override;

  int Speed(UsbSpeed* speed) override {
    Usb3RecordedCall call = Call("speed");
    UsbSpeed found = UsbSpeed::kOther;
    call.status = inner_->Speed(&found);
    call.result = found == UsbSpeed::kSuper ? "super" : found == UsbSpeed::kHigh ? "high" : "other";
    if (speed != nullptr) {
      *speed = found;
    }
    const int status = call.status;
    recorder_.Record(std::move(call));
    return status;
  }
  int AbortPipe(std::uint8_t endpoint) override {
    // The inner call is an argument and so has finished before Simple starts; the line is written
    // after the answer is known.
    return Simple("abort", endpoint, inner_->AbortPipe(endpoint));
  }
  int ClearHalt(std::uint8_t endpoint) override {
    return Simple("clear_halt", endpoint, inner_->ClearHalt(endpoint));
  }
  // The endpoint of 0 is a filler: the encoder writes no endpoint for a reset.
  int ResetDevice() override { return Simple("reset", 0, inner_->ResetDevice()); }

  Usb3RecordedCall Call(const char* name) const {
    Usb3RecordedCall call;
    call.call = name;
    call.device = device_;
    return call;
  }

 private:
  int Simple(const char* name, std::uint8_t endpoint, int status) {
    Usb3RecordedCall call = Call(name);
    call.endpoint = endpoint;
    call.status = status;
    recorder_.Record(std::move(call));
    return status;
  }

  RecordingUsb3Driver& recorder_;
  std::unique_ptr<Usb3Handle> inner_;
  std::string device_;
};

// A bulk read: its start is recorded at once, its outcome (the last wait's, with the data of a finished
// read) when it goes.
class RecordingRead : public Usb3PendingRead {
 public:
  RecordingRead(RecordingUsb3Driver& recorder, std::unique_ptr<Usb3PendingRead> inner, Usb3RecordedCall end)
      : recorder_(recorder), inner_(std::move(inner)), end_(std::move(end)) {}
  // Writes the read_end line. An empty result means Wait was never called, which is recorded as
  // "abandoned". The data must be copied while the inner read still exists, since Data only gives
  // a view of it.
  ~RecordingRead() override {
    if (end_.result.empty()) {
      end_.result = "abandoned";
    }
    if (end_.result == "done") {
      const std::span<const std::uint8_t> data = inner_->Data();
      end_.in.assign(data.begin(), data.end());
    }
    inner_.reset();  // cancelled before its outcome is written
    recorder_.Record(std::move(end_));
  }
  Result Wait(std::uint32_t timeout_ms) override {
    const Result result = inner_->Wait(timeout_ms);
    // Each wait overwrites the result of the one before and writes no line itself: two timeouts
    // and then a finished wait leave just "done".
    end_.result = result == Result::kDone ? "done" : result == Result::kTimeout ? "timeout" : "failed";
    return result;
  }
  std::span<const std::uint8_t> Data() const override { return inner_->Data(); }

 private:
  RecordingUsb3Driver& recorder_;
  std::unique_ptr<Usb3PendingRead> inner_;
  Usb3RecordedCall end_;
};

// Defined down here because it creates a RecordingRead, which must be a complete type by then.
std::unique_ptr<Usb3PendingRead> RecordingHandle::BeginBulkRead(std::uint8_t endpoint, std::size_t capacity,
                                                                int* error) {
  Usb3RecordedCall call = Call("bulk_read");
  call.endpoint = endpoint;
  call.length = static_cast<std::uint32_t>(capacity);
  call.id = recorder_.NextReadId();
  int failed = 0;
  std::unique_ptr<Usb3PendingRead> read = inner_->BeginBulkRead(endpoint, capacity, &failed);
  // A refused start that brings no error number is recorded as EIO, so a status of 0 stands for a
  // started read.
  call.status = read ? 0 : (failed != 0 ? failed : EIO);
  if (error != nullptr) {
    *error = failed;
  }
  // Takes the id before the start's record is moved away. That record is written before the
  // RecordingRead exists, so a bulk_read line precedes its read_end; a refused start gets no
  // read_end.
  Usb3RecordedCall end = Call("read_end");
  end.id = call.id;
  recorder_.Record(std::move(call));
  if (!read) {
    return nullptr;
  }
  return std::make_unique<RecordingRead>(recorder_, std::move(read), std::move(end));
}

}  // namespace

RecordingUsb3Driver::RecordingUsb3Driver(Usb3Driver& inner, const std::string& path)
    : inner_(inner), path_(path) {
  // O_TRUNC drops an earlier recording at this path; O_NOFOLLOW makes the open fail if the last
  // part of the path is a symbolic link.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw Error("The USB recording " + path + " cannot be written: " + std::strerror(errno));
  }
  const std::string header = Usb3RecordingHeader();
  const MutexLock lock(mutex_);
  fd_ = fd;
  // The time of the first recorded call counts from here.
  last_ = std::chrono::steady_clock::now();
  // A failed write returns -1, which is counted as 0 instead of turning into a huge unsigned size.
  written_ = static_cast<std::size_t>(std::max<ssize_t>(0, write(fd_, header.data(), header.size())));
}

RecordingUsb3Driver::~RecordingUsb3Driver() {
  const MutexLock lock(mutex_);
  if (fd_ >= 0) {
    close(fd_);
  }
}

void RecordingUsb3Driver::Record(Usb3RecordedCall call) {
  const MutexLock lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Measured when the record arrives, after the inner call has returned, so the time includes how
  // long that call took. Taking it under the lock keeps the differences in the order of the lines.
  call.t_ms =
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count());
  last_ = now;
  if (full_ || fd_ < 0) {
    return;
  }
  const std::string line = EncodeUsb3Call(call);
  // Checked before writing, so the limit never cuts a line in two. A line that exactly reaches the
  // limit still fits, and the reader accepts a file of that size.
  if (written_ + line.size() > kMaxUsb3Recording) {
    full_ = true;
    Log("The USB recording %s reached %zu MB; the rest of the session is not recorded\n", path_.c_str(),
        kMaxUsb3Recording >> 20);
    return;
  }
  // A short write counts as a failure too. Setting full_ keeps later calls from being appended to
  // a partial line; they still reach the inner driver.
  if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    full_ = true;
    Log("The USB recording %s cannot be written on: %s\n", path_.c_str(), std::strerror(errno));
    return;
  }
  written_ += line.size();
}

std::uint64_t RecordingUsb3Driver::NextReadId() {
  const MutexLock lock(mutex_);
  // Counts before returning, so the first read gets 1 and 0 remains the value of calls without an
  // id.
  return ++reads_;
}

std::vector<Usb3Driver::Interface> RecordingUsb3Driver::EnumeratePresent(Usb3InterfaceClass interface_class) {
  Usb3RecordedCall call;
  call.call = "enumerate";
  call.flag = interface_class == Usb3InterfaceClass::kControllerDriver;
  call.interfaces = inner_.EnumeratePresent(interface_class);
  // Copied for the caller because the record, list included, is moved into Record.
  std::vector<Interface> found = call.interfaces;
  Record(std::move(call));
  return found;
}

std::unique_ptr<Usb3Handle> RecordingUsb3Driver::Open(const std::string& device_path, bool overlapped) {
  Usb3RecordedCall call;
  call.call = "open";
  call.device = device_path;
  call.flag = overlapped;
  std::unique_ptr<Usb3Handle> handle = inner_.Open(device_path, overlapped);
  // The inner driver reports a failed open just by a null handle, so ENODEV is recorded for it;
  // the caller gets null as well.
  call.status = handle ? 0 : ENODEV;
  Record(std::move(call));
  return handle ? std::make_unique<RecordingHandle>(*this, std::move(handle), device_path) : nullptr;
}

int RecordingUsb3Driver::CheckAccess(const std::string& position) {
  Usb3RecordedCall call;
  call.call = "check_access";
  call.device = position;
  call.status = inner_.CheckAccess(position);
  const int status = call.status;
  Record(std::move(call));
  return status;
}

}  // namespace ostrel
