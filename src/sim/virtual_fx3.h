#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb3_driver.h"
#include "platform/usb3_protocol.h"
#include "sim/fx3_memories.h"
#include "sim/scenario.h"
#include "util/mutex.h"

namespace ostrel::sim {

// One vendor request as the device received it, by either channel.
struct Fx3Request {
  bool bulk = false;  // through the bulk command channel, else endpoint 0
  usb3::Direction direction = usb3::Direction::kHostToDevice;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;  // bytes wanted (device to host) or carried
  std::vector<std::uint8_t> data;
  std::uint16_t id = 0;       // bulk commands only
  std::size_t wire_size = 0;  // bytes of the bulk command, or of the endpoint-0 data stage
};

// The FX3 USB controller of a virtual camera, as its firmware answers: endpoint-0 vendor requests and the
// bulk command/acknowledgement exchange, with faults on demand. The memories behind the controller answer
// through request handlers. While a test has it record, it keeps what it saw, so that the test can check the
// exact traffic and the recovery the host performed; otherwise it keeps nothing of it, and a world left
// running (the demo, a soak) stays the same size however much firmware work it sees.
class VirtualFx3 {
 public:
  // Answers one request: fills *answer for a device-to-host request; false stalls (endpoint 0) or
  // acknowledges "failed" (bulk).
  using Handler = std::function<bool(const Fx3Request& request, std::vector<std::uint8_t>* answer)>;

  explicit VirtualFx3(const SimFx3& config);

  // Every enumeration of the device (power-up, reset, the start of a RAM image) is a new session; handles
  // of an earlier one find the device gone.
  std::uint32_t session() const;
  bool Alive(std::uint32_t session) const;

  // The driver's side; each answers 0 or a system error number (ENODEV once the device has gone).
  // One endpoint-0 transfer as it travels on the wire: the setup fields and the data stage of wLength
  // bytes (sent, or filled for an IN request); *transferred counts the data stage's bytes.
  int ControlTransfer(std::uint8_t request_type, std::uint8_t code, std::uint16_t value, std::uint16_t index,
                      std::span<std::uint8_t> data, std::uint32_t* transferred);
  // The largest data stage the controller takes (its boot loader's endpoint-0 buffer).
  static constexpr std::size_t kMaxControlData = 4096;
  int BulkWrite(std::span<const std::uint8_t> bytes, std::uint32_t* written);
  // The next acknowledgement, or none within the wait (a time-out); the wait is recorded.
  std::optional<std::vector<std::uint8_t>> TakeAck(std::uint32_t wait_ms, bool* gone);
  int Speed(UsbSpeed* speed);
  int AbortPipe(std::uint8_t endpoint);
  int ResetPipe(std::uint8_t endpoint);
  int ResetPort();
  void ReadCancelled();

  // Test and scenario calls.
  void InjectFault(const Fx3FaultSpec& fault);
  void SetHandler(std::uint8_t request, Handler handler);
  void Disconnect();
  void Reconnect();
  // The device leaves the bus in the middle of the exchange after the next `exchanges` (a cable pulled
  // during an update).
  void DisconnectAfter(int exchanges);
  // Power off and on: the controller boots again, from the flash when its image is sound.
  void PowerCycle();
  // Whether the device shows in an enumeration now: after a reset it stays away for a while on the
  // world's clock, as a real camera takes a while to come back.
  bool Enumerate();
  static constexpr std::uint32_t kAwayAfterResetMs = 2000;
  // A firmware image of the simulated cameras states its version: "VLMV" and the version word (least
  // significant byte first) 12 bytes into the image, where a controller image's first section begins; a
  // firmware started in RAM states it at its entry. The FPGA loads its image from 0x60000.
  static constexpr std::array<std::uint8_t, 4> kVersionStamp = {'V', 'L', 'M', 'V'};
  static constexpr std::uint32_t kVersionStampOffset = 12;
  static constexpr std::uint32_t kFpgaImageAddress = 0x60000;
  void SetClock(Clock* clock);
  bool present() const;
  std::uint16_t fw_version() const;
  // The protocol mode the firmware started in, from the flash's information partition: USB3 Vision (true)
  // or the maker's own; none while the partition holds no flags (the camera is as its scenario says).
  std::optional<bool> u3v_mode() const;
  static constexpr std::uint32_t kPartitionAddress = 0x50000;
  static constexpr std::uint32_t kFlagWordOffset = 288;
  bool high_speed() const { return high_speed_; }
  // The boot loader enumerates under the controller maker's generic driver.
  bool controller_driver() const;
  // Running the controller's boot loader rather than a firmware: no flash image with a valid signature.
  bool in_boot_loader() const;
  // The memories, for the device's lock holder.
  Fx3Memories& memories() REQUIRES(mutex_) { return memories_; }
  Mutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }
  int resets() const;
  // Openings of the device by a program (its synchronous handle), counted since the world was made.
  int openings() const;
  void CountOpening();
  // Address of the last RAM image started, 0 for none.
  std::uint32_t started_at() const;
  // Recording of requests and events, off until a test turns it on.
  void Record(bool on);
  // Host-visible events in order: "abort 0x81", "reset 0x81", "port reset", "wait 300", "cancel read".
  std::vector<std::string> Events() const;
  std::vector<Fx3Request> Requests() const;
  void ClearRecords();

 private:
  // The answer to a request: status and data.
  bool Answer(const Fx3Request& request, std::vector<std::uint8_t>* data) REQUIRES(mutex_);
  // What the controller firmware (or, in the boot loader, the boot ROM) itself answers.
  bool AnswerBuiltIn(const Fx3Request& request, std::vector<std::uint8_t>* data) REQUIRES(mutex_);
  // Request 0xA0: RAM written, read or started at an address.
  bool AnswerRam(const Fx3Request& request, std::vector<std::uint8_t>* data) REQUIRES(mutex_);
  void StartAt(std::uint32_t address) REQUIRES(mutex_);
  void Reenumerate(bool from_flash) REQUIRES(mutex_);
  // A controller booting from its flash runs the boot image there, and the FPGA loads the image at its
  // place: their version stamps (see kVersionStamp) become the versions the camera reports.
  void TakeVersionsFromFlash() REQUIRES(mutex_);
  // The boot loader's own version, read with 0xA0 at this address.
  static constexpr std::uint32_t kBootLoaderVersionAddress = 0xFFFF0020;
  // The version stamped at `at` in `memory`, if any.
  static std::optional<std::uint16_t> StampAt(const SparseMemory& memory, std::size_t at);
  // Counts one exchange towards a planned disconnection; true when the device has just left.
  bool CountExchange() REQUIRES(mutex_);
  void QueueAcks(const usb3::Command& command, bool ok, const std::vector<std::uint8_t>& data)
      REQUIRES(mutex_);
  std::optional<Fx3FaultSpec> TakeFault(std::initializer_list<Fx3Fault> kinds) REQUIRES(mutex_);
  // Keeps the event while recording.
  void Note(std::string event) REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::uint16_t fw_version_ GUARDED_BY(mutex_);
  std::optional<bool> u3v_mode_ GUARDED_BY(mutex_);
  std::uint8_t fpga_register_ GUARDED_BY(mutex_);
  bool high_speed_;
  bool controller_driver_;
  bool present_ GUARDED_BY(mutex_) = true;
  Fx3Memories memories_ GUARDED_BY(mutex_);
  bool boot_loader_ GUARDED_BY(mutex_) = false;
  std::uint32_t session_ GUARDED_BY(mutex_) = 1;
  int resets_ GUARDED_BY(mutex_) = 0;
  int openings_ GUARDED_BY(mutex_) = 0;
  Clock* clock_ GUARDED_BY(mutex_) = nullptr;
  int disconnect_after_ GUARDED_BY(mutex_) = -1;  // exchanges until the device leaves the bus; -1: never
  std::optional<std::uint32_t> back_at_ GUARDED_BY(mutex_);  // when a reset camera shows again
  std::uint32_t started_at_ GUARDED_BY(mutex_) = 0;
  std::deque<Fx3FaultSpec> faults_ GUARDED_BY(mutex_);
  std::deque<std::vector<std::uint8_t>> acks_ GUARDED_BY(mutex_);
  std::map<std::uint8_t, Handler> handlers_ GUARDED_BY(mutex_);
  bool recording_ GUARDED_BY(mutex_) = false;
  std::vector<std::string> events_ GUARDED_BY(mutex_);
  std::vector<Fx3Request> requests_ GUARDED_BY(mutex_);
};

}  // namespace ostrel::sim
