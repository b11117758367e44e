#include "sim/virtual_fx3.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/settings.h"
#include "util/fixed_text.h"

namespace ostrel::sim {
namespace {

// The controller firmware version each generation reports (major in the high byte).
std::uint16_t VersionOf(SimFx3::Generation generation) {
  switch (generation) {
    case SimFx3::Generation::kEarly:
      return 0x0205;
    case SimFx3::Generation::kMiddle:
      return 0x0310;
    default:
      return 0x0430;
  }
}

// Lays out one acknowledgement as it travels: the header, then the data directly behind it. The
// header's length field is written as given, not taken from the data, which lets a pending
// acknowledgement use it for a wait.
std::vector<std::uint8_t> AckBytes(const usb3::Ack& ack, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes(usb3::kAckHeaderSize + data.size());
  ack.WriteTo(bytes);
  std::copy(data.begin(), data.end(), bytes.begin() + usb3::kAckHeaderSize);
  return bytes;
}

}  // namespace

VirtualFx3::VirtualFx3(const SimFx3& config)
    : fw_version_(config.fw_version.value_or(VersionOf(config.generation))),
      fpga_register_(config.fpga_register),
      high_speed_(config.high_speed),
      controller_driver_(config.controller_driver),
      memories_(config),
      faults_(config.faults.begin(), config.faults.end()) {
  const MutexLock lock(mutex_);
  memories_.identifier_command = Hex16Setting(settings::kIdentifierCommand);
  for (const auto& [address, bytes] : config.flash_contents) {
    memories_.flash.Write(address, bytes);
  }
  if (config.boot_signature) {
    memories_.flash.Set(0, static_cast<std::uint8_t>(usb3::kImageSignature));
    memories_.flash.Set(1, static_cast<std::uint8_t>(usb3::kImageSignature >> 8));
  }
  Reenumerate(true);
  session_ = 1;
}

// Starts a new session, which makes handles of earlier ones stale. With from_flash false the flash
// is not consulted and the boot loader state stays as the caller set it.
void VirtualFx3::Reenumerate(bool from_flash) {
  // The controller boots the flash's image only when its signature is there; else its boot loader comes up.
  if (from_flash) {
    boot_loader_ = memories_.flash[0] != static_cast<std::uint8_t>(usb3::kImageSignature) ||
                   memories_.flash[1] != static_cast<std::uint8_t>(usb3::kImageSignature >> 8);
    if (!boot_loader_) {
      TakeVersionsFromFlash();
    }
  }
  ++session_;
  acks_.clear();
}

std::optional<std::uint16_t> VirtualFx3::StampAt(const SparseMemory& memory, std::size_t at) {
  if (at + kVersionStamp.size() + 2 > memory.size()) {
    return std::nullopt;
  }
  const std::vector<std::uint8_t> stamp = memory.Read(at, kVersionStamp.size() + 2);
  if (!std::equal(kVersionStamp.begin(), kVersionStamp.end(), stamp.begin())) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(stamp[kVersionStamp.size()] | stamp[kVersionStamp.size() + 1] << 8);
}

void VirtualFx3::TakeVersionsFromFlash() {
  if (const std::optional<std::uint16_t> version = StampAt(memories_.flash, kVersionStampOffset)) {
    fw_version_ = *version;
  }
  // The information partition's flag word (formats 2 and 3): bit 0 starts the camera in USB3 Vision mode.
  // A partition written without it (erased) leaves the camera as its scenario says.
  const auto word = [this](std::size_t at) REQUIRES(mutex_) {
    return at + 4 <= memories_.flash.size()
               ? static_cast<std::uint32_t>(memories_.flash[at] | memories_.flash[at + 1] << 8 |
                                            memories_.flash[at + 2] << 16 |
                                            static_cast<std::uint32_t>(memories_.flash[at + 3]) << 24)
               : 0u;
  };
  const std::uint32_t format = word(kPartitionAddress);
  const std::uint32_t flags = word(kPartitionAddress + kFlagWordOffset);
  if ((format == 2 || format == 3) && flags != 0xFFFFFFFFu) {  // an erased word holds no flags
    u3v_mode_ = (flags & 1u) != 0;
  }
  if (const std::optional<std::uint16_t> version =
          StampAt(memories_.flash, kFpgaImageAddress + kVersionStampOffset)) {
    memories_.registers[fpga_register_] = *version;
  }
}

std::optional<bool> VirtualFx3::u3v_mode() const {
  const MutexLock lock(mutex_);
  return u3v_mode_;
}

std::uint16_t VirtualFx3::fw_version() const {
  const MutexLock lock(mutex_);
  return fw_version_;
}

std::uint32_t VirtualFx3::session() const {
  const MutexLock lock(mutex_);
  return session_;
}

bool VirtualFx3::Alive(std::uint32_t session) const {
  const MutexLock lock(mutex_);
  return present_ && session == session_;
}

bool VirtualFx3::controller_driver() const {
  const MutexLock lock(mutex_);
  return boot_loader_ || controller_driver_;
}

bool VirtualFx3::in_boot_loader() const {
  const MutexLock lock(mutex_);
  return boot_loader_;
}

int VirtualFx3::resets() const {
  const MutexLock lock(mutex_);
  return resets_;
}

int VirtualFx3::openings() const {
  const MutexLock lock(mutex_);
  return openings_;
}

void VirtualFx3::CountOpening() {
  const MutexLock lock(mutex_);
  ++openings_;
}

std::uint32_t VirtualFx3::started_at() const {
  const MutexLock lock(mutex_);
  return started_at_;
}

bool VirtualFx3::Answer(const Fx3Request& request, std::vector<std::uint8_t>* data) {
  if (recording_) {
    requests_.push_back(request);
  }
  const auto handler = handlers_.find(request.request);
  if (handler != handlers_.end()) {
    return handler->second(request, data);
  }
  return AnswerBuiltIn(request, data);
}

bool VirtualFx3::AnswerBuiltIn(const Fx3Request& request, std::vector<std::uint8_t>* data) {
  namespace rq = usb3::request;
  const bool incoming = request.direction != usb3::Direction::kHostToDevice;
  // RAM access and reset come before the boot loader check because both must work without a
  // firmware.
  if (request.request == rq::kRamWrite) {
    return AnswerRam(request, data);
  }
  if (request.request == rq::kReset) {
    ++resets_;
    // Without a clock there is no absence, and the device shows in the next enumeration.
    if (clock_ != nullptr) {
      back_at_ = clock_->NowMs() + kAwayAfterResetMs;
    }
    Reenumerate(true);
    return true;
  }
  if (boot_loader_) {
    return false;  // the boot loader knows nothing but loading RAM
  }
  switch (request.request) {
    case rq::kVersion:
      if (!incoming) {
        return false;
      }
      *data = {static_cast<std::uint8_t>(fw_version_), static_cast<std::uint8_t>(fw_version_ >> 8)};
      return true;
    // Succeeds in both directions without data; the success itself is the answer.
    case rq::kLiveness:
      return true;
    case rq::kRunning:
      *data = {1};
      return incoming;
    default:
      return memories_.Answer(request, data);
  }
}

bool VirtualFx3::AnswerRam(const Fx3Request& request, std::vector<std::uint8_t>* data) {
  // The index holds the upper half of the address and the value the lower: index 0x4000 with value
  // 0x3000 addresses 0x40003000.
  const std::uint32_t address = static_cast<std::uint32_t>(request.index) << 16 | request.value;
  if (request.direction != usb3::Direction::kHostToDevice) {
    // A read never starts anything: it answers RAM, or the boot loader's version.
    if (address == kBootLoaderVersionAddress && request.length == 4) {
      *data = {0x00, 0x01, 0x00, 0x00};
      return true;
    }
    return memories_.ReadRam(address, request.length, data);
  }
  // The boot loader starts only on a request without a data stage; one byte is a one-byte write. The
  // controller firmware also takes the one byte its host sends for a request without data as the start.
  const bool start = boot_loader_ ? request.data.empty() : request.data.size() <= 1;
  if (start) {
    StartAt(address);
    return true;
  }
  return memories_.WriteRam(address, request.data);
}

void VirtualFx3::StartAt(std::uint32_t address) {
  // The firmware in RAM comes up and enumerates anew.
  started_at_ = address;
  boot_loader_ = false;
  // An address below the RAM base would wrap in the subtraction, so it is left out and the version
  // stays. The stamp is sought at the entry address itself, not 12 bytes in as in a flash image.
  if (address >= Fx3Memories::kRamBase) {
    if (const std::optional<std::uint16_t> version =
            StampAt(memories_.ram, address - Fx3Memories::kRamBase)) {
      fw_version_ = *version;
    }
  }
  // Passing false matters: booting from the flash here could bring back the boot loader or the
  // flash's version in place of the firmware just started.
  Reenumerate(false);
}

int VirtualFx3::ControlTransfer(std::uint8_t request_type, std::uint8_t code, std::uint16_t value,
                                std::uint16_t index, std::span<std::uint8_t> data,
                                std::uint32_t* transferred) {
  const MutexLock lock(mutex_);
  *transferred = 0;
  if (!present_ || CountExchange()) {
    return ENODEV;
  }
  if (data.size() > kMaxControlData) {
    return EPIPE;  // more than the controller's buffer: stalled
  }
  Fx3Request request;
  request.direction =
      (request_type & 0x80) == 0 ? usb3::Direction::kHostToDevice : usb3::Direction::kDeviceToHost;
  request.request = code;
  request.value = value;
  request.index = index;
  request.length = static_cast<std::uint16_t>(data.size());
  request.wire_size = data.size();
  if (request.direction == usb3::Direction::kHostToDevice) {
    request.data.assign(data.begin(), data.end());
  }
  std::vector<std::uint8_t> answer;
  if (!Answer(request, &answer)) {
    return EPIPE;  // stalled
  }
  if (request.direction == usb3::Direction::kDeviceToHost) {
    const std::size_t n = std::min(answer.size(), data.size());
    std::copy_n(answer.begin(), n, data.begin());
    *transferred = static_cast<std::uint32_t>(n);
  } else {
    *transferred = static_cast<std::uint32_t>(data.size());
  }
  return 0;
}

int VirtualFx3::BulkWrite(std::span<const std::uint8_t> bytes, std::uint32_t* written) {
  const MutexLock lock(mutex_);
  if (!present_ || CountExchange()) {
    return ENODEV;
  }
  if (boot_loader_) {
    return EPIPE;  // the boot loader has no bulk endpoints
  }
  *written = static_cast<std::uint32_t>(bytes.size());
  if (TakeFault({Fx3Fault::kShortWrite})) {
    *written = bytes.empty() ? 0 : static_cast<std::uint32_t>(bytes.size() - 1);
    Note("short write");
    return 0;  // the device saw part of a command and ignores it
  }
  if (bytes.size() < usb3::kCommandHeaderSize) {
    Note("runt command");
    return 0;
  }
  const usb3::Command command = usb3::Command::ReadFrom(bytes);
  const std::size_t carried = bytes.size() - usb3::kCommandHeaderSize;
  if (command.prefix != usb3::kPrefix || command.command != usb3::kCommandVendorRequest ||
      command.payload_length != 10 + carried) {
    Note("malformed command");
    return 0;
  }
  Fx3Request request;
  request.bulk = true;
  request.direction = command.direction;
  request.request = static_cast<std::uint8_t>(command.request);
  request.value = command.value;
  request.index = command.index;
  request.length = command.length;
  request.data.assign(bytes.begin() + usb3::kCommandHeaderSize, bytes.end());
  request.id = command.request_id;
  request.wire_size = bytes.size();
  std::vector<std::uint8_t> answer;
  const bool ok = Answer(request, &answer);
  if (request.request == usb3::request::kReset ||
      (request.request == usb3::request::kRamWrite && request.direction == usb3::Direction::kHostToDevice &&
       request.data.empty())) {
    return 0;  // the controller restarts without answering
  }
  if (TakeFault({Fx3Fault::kDisconnect})) {
    present_ = false;
    acks_.clear();
    Note("disconnected");
    return 0;
  }
  if (command.direction == usb3::Direction::kDeviceToHost && answer.size() > command.length) {
    answer.resize(command.length);
  }
  QueueAcks(command, ok, answer);
  return 0;
}

// Queues what the host will read for one command, in order: pending notices, a wrong
// acknowledgement, then the real one. Faults of different kinds can meet in one exchange when they
// follow each other in the queue in that order.
void VirtualFx3::QueueAcks(const usb3::Command& command, bool ok, const std::vector<std::uint8_t>& data) {
  usb3::Ack ack;
  ack.request_id = command.request_id;
  if (TakeFault({Fx3Fault::kTimeout})) {
    return;  // never answers
  }
  if (const std::optional<Fx3FaultSpec> pending = TakeFault({Fx3Fault::kPending})) {
    // A count of 3 queues three pending notices, each with the wait in its length field and no
    // data, ahead of the final acknowledgement.
    for (int i = 0; i < pending->count; ++i) {
      usb3::Ack wait = ack;
      wait.status = usb3::kAckPending;
      wait.length = pending->wait;
      acks_.push_back(AckBytes(wait, {}));
    }
    // TakeFault leaves a pending fault in the queue, so it is removed here; otherwise it would
    // repeat on the next command.
    faults_.pop_front();  // a storm is one exchange
  }
  if (const std::optional<Fx3FaultSpec> bad =
          TakeFault({Fx3Fault::kBadPrefix, Fx3Fault::kStaleId, Fx3Fault::kBadCommand})) {
    usb3::Ack wrong = ack;
    if (bad->kind == Fx3Fault::kBadPrefix) {
      wrong.prefix = 0x12345678;
    } else if (bad->kind == Fx3Fault::kStaleId) {
      // For request 7 the wrong acknowledgement carries 6; for request 0 it wraps to 65535.
      wrong.request_id = static_cast<std::uint16_t>(command.request_id - 1);
    } else {
      wrong.command = 0x0040;
    }
    // The proper acknowledgement still follows, so a host that skips the wrong one can complete
    // the exchange.
    acks_.push_back(AckBytes(wrong, {}));
  }
  // A request that failed by itself does not use up a queued failure, because the fault is looked
  // at only after a success.
  if (!ok || TakeFault({Fx3Fault::kFailed})) {
    ack.status = usb3::kAckFailed;
    acks_.push_back(AckBytes(ack, {}));
    return;
  }
  const bool carries = command.direction != usb3::Direction::kHostToDevice;
  ack.length = carries ? static_cast<std::uint16_t>(data.size()) : 0;
  acks_.push_back(AckBytes(ack, carries ? data : std::vector<std::uint8_t>{}));
}

// The first queued fault of one of these kinds, used up once (a pending storm is left for the caller).
std::optional<Fx3FaultSpec> VirtualFx3::TakeFault(std::initializer_list<Fx3Fault> kinds) {
  // Only the front of the queue is examined, so faults strike in the order they were queued and
  // one of another kind holds back those behind it.
  if (faults_.empty() || std::find(kinds.begin(), kinds.end(), faults_.front().kind) == kinds.end()) {
    return std::nullopt;
  }
  Fx3FaultSpec fault = faults_.front();
  if (fault.kind == Fx3Fault::kPending) {
    return fault;
  }
  // A fault with count 2 strikes twice and leaves the queue on the second use.
  if (--faults_.front().count == 0) {
    faults_.pop_front();
  }
  return fault;
}

std::optional<std::vector<std::uint8_t>> VirtualFx3::TakeAck(std::uint32_t wait_ms, bool* gone) {
  const MutexLock lock(mutex_);
  Note(Format("wait %u", wait_ms));
  *gone = !present_;
  if (!present_ || acks_.empty()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> ack = std::move(acks_.front());
  acks_.pop_front();
  return ack;
}

int VirtualFx3::Speed(UsbSpeed* speed) {
  const MutexLock lock(mutex_);
  if (!present_) {
    return ENODEV;
  }
  *speed = high_speed_ ? UsbSpeed::kHigh : UsbSpeed::kSuper;
  return 0;
}

int VirtualFx3::AbortPipe(std::uint8_t endpoint) {
  const MutexLock lock(mutex_);
  Note(Format("abort 0x%02X", endpoint));
  return present_ ? 0 : ENODEV;
}

int VirtualFx3::ResetPipe(std::uint8_t endpoint) {
  const MutexLock lock(mutex_);
  Note(Format("reset 0x%02X", endpoint));
  if (endpoint == usb3::kEndpointAck) {
    acks_.clear();  // what was waiting on the pipe is gone
  }
  return present_ ? 0 : ENODEV;
}

int VirtualFx3::ResetPort() {
  const MutexLock lock(mutex_);
  Note("port reset");
  acks_.clear();
  return present_ ? 0 : ENODEV;
}

void VirtualFx3::ReadCancelled() {
  const MutexLock lock(mutex_);
  Note("cancel read");
}

void VirtualFx3::InjectFault(const Fx3FaultSpec& fault) {
  const MutexLock lock(mutex_);
  faults_.push_back(fault);
}

void VirtualFx3::SetHandler(std::uint8_t request, Handler handler) {
  const MutexLock lock(mutex_);
  handlers_[request] = std::move(handler);
}

void VirtualFx3::Disconnect() {
  const MutexLock lock(mutex_);
  present_ = false;
  acks_.clear();
}

bool VirtualFx3::Enumerate() {
  const MutexLock lock(mutex_);
  if (back_at_) {
    if (static_cast<std::int32_t>(clock_->NowMs() - *back_at_) < 0) {
      return false;
    }
    back_at_.reset();
  }
  return present_;
}

void VirtualFx3::SetClock(Clock* clock) {
  const MutexLock lock(mutex_);
  clock_ = clock;
}

void VirtualFx3::DisconnectAfter(int exchanges) {
  const MutexLock lock(mutex_);
  disconnect_after_ = exchanges;
}

void VirtualFx3::PowerCycle() {
  const MutexLock lock(mutex_);
  present_ = true;
  disconnect_after_ = -1;
  back_at_.reset();
  Reenumerate(true);
}

bool VirtualFx3::CountExchange() {
  if (disconnect_after_ < 0) {
    return false;
  }
  if (disconnect_after_-- == 0) {
    present_ = false;
    acks_.clear();
    Note("disconnected");
    return true;
  }
  return false;
}

void VirtualFx3::Reconnect() {
  const MutexLock lock(mutex_);
  present_ = true;
}

bool VirtualFx3::present() const {
  const MutexLock lock(mutex_);
  return present_;
}

std::vector<std::string> VirtualFx3::Events() const {
  const MutexLock lock(mutex_);
  return events_;
}

std::vector<Fx3Request> VirtualFx3::Requests() const {
  const MutexLock lock(mutex_);
  return requests_;
}

void VirtualFx3::Record(bool on) {
  const MutexLock lock(mutex_);
  recording_ = on;
}

void VirtualFx3::Note(std::string event) {
  if (recording_) {
    events_.push_back(std::move(event));
  }
}

void VirtualFx3::ClearRecords() {
  const MutexLock lock(mutex_);
  events_.clear();
  requests_.clear();
}

}  // namespace ostrel::sim
