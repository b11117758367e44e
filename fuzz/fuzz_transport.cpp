// The host's reading of what a USB3 camera answers: acknowledgements of the bulk channel, the answers of
// the microcontroller commands and of the boot loader pipe, from a device whose answers are the input.
#include <stdlib.h>
#include <sys/mman.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "firmware/usb3/mcu_channels.h"
#include "firmware/usb3/vendor_request.h"
#include "fuzz_support.h"
#include "platform/usb3_protocol.h"

namespace {

using ostrel::Usb3PendingRead;

// The input, taken piece by piece: each acknowledgement is a length byte and that many bytes.
struct Answers {
  std::span<const std::uint8_t> rest;
  // Bytes 02 AA BB 05 CC give {AA, BB}, then {CC}, since the length 5 is cut to the one byte left,
  // then empty pieces for good. A length byte of 0 also gives an empty piece but uses up that
  // byte.
  std::vector<std::uint8_t> Next() {
    if (rest.empty()) {
      return {};
    }
    const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
    std::vector<std::uint8_t> piece(rest.begin() + 1, rest.begin() + 1 + static_cast<std::ptrdiff_t>(length));
    rest = rest.subspan(1 + length);
    return piece;
  }
};

class FuzzRead : public Usb3PendingRead {
 public:
  explicit FuzzRead(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // An empty piece plays a device that did not answer, so the input also chooses where timeouts
  // fall.
  Result Wait(std::uint32_t) override { return bytes_.empty() ? Result::kTimeout : Result::kDone; }
  std::span<const std::uint8_t> Data() const override { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class FuzzHandle : public ostrel::Usb3Handle {
 public:
  explicit FuzzHandle(Answers& answers) : answers_(answers) {}
  int ControlTransfer(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::span<std::uint8_t> data,
                      std::uint32_t, std::uint32_t* transferred) override {
    *transferred = static_cast<std::uint32_t>(data.size());
    return 0;
  }
  int BulkWrite(std::uint8_t, std::span<const std::uint8_t> data, std::uint32_t* written) override {
    *written = static_cast<std::uint32_t>(data.size());
    return 0;
  }
  int Speed(ostrel::UsbSpeed* speed) override {
    *speed = ostrel::UsbSpeed::kSuper;
    return 0;
  }
  int AbortPipe(std::uint8_t) override { return 0; }
  int ClearHalt(std::uint8_t) override { return 0; }
  int ResetDevice() override { return 0; }
  std::unique_ptr<Usb3PendingRead> BeginBulkRead(std::uint8_t, std::size_t capacity, int*) override {
    std::vector<std::uint8_t> bytes = answers_.Next();
    if (bytes.size() > capacity) {
      bytes.resize(capacity);
    }
    return std::make_unique<FuzzRead>(std::move(bytes));
  }

 private:
  Answers& answers_;
};

class FuzzDriver : public ostrel::Usb3Driver {
 public:
  explicit FuzzDriver(Answers& answers) : answers_(answers) {}
  std::vector<Interface> EnumeratePresent(ostrel::Usb3InterfaceClass interface_class) override {
    if (interface_class == ostrel::Usb3InterfaceClass::kCameraDriver) {
      return {{"fuzz-device", "fuzz-location"}};
    }
    return {};
  }
  std::unique_ptr<ostrel::Usb3Handle> Open(const std::string&, bool) override {
    return std::make_unique<FuzzHandle>(answers_);
  }
  int CheckAccess(const std::string&) override { return 0; }
  // A lock no other program opens.
  int OpenLock(const std::string&) override { return memfd_create("fuzz-lock", MFD_CLOEXEC); }

 private:
  Answers& answers_;
};

// Time stands still and sleeps return at once, so retries cost the fuzzer nothing, but no deadline
// measured with this clock ever passes.
class NoWait : public ostrel::Clock {
 public:
  std::uint32_t NowMs() override { return 0; }
  void SleepMs(std::uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setenv("XDG_RUNTIME_DIR", ostrel::fuzz::Folder().c_str(), 1);
  // The answers, driver and clock are declared before the device, so they are destroyed after it.
  Answers answers{std::span<const std::uint8_t>(data, size)};
  FuzzDriver driver(answers);
  NoWait clock;
  std::unique_ptr<ostrel::Usb3Device> device = ostrel::OpenDeviceUSB30({&driver, &clock, nullptr}, 0);
  if (!device) {
    return 0;
  }
  std::uint8_t buffer[1024] = {};
  // The calls from here on share one stream of answers: each reads what the earlier ones left, so
  // changing their order changes what a saved input tests.
  ostrel::u3VrReqBulk(*device, 0xB3, 0, 0, buffer, 64, false, true);
  std::uint16_t received = 0;
  const std::uint8_t sent[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ostrel::u3VrReqBulkBid(*device, 0xE1, sent, 8, buffer, 16, &received, true);
  if (received > 16) {
    __builtin_trap();  // never more than the receive capacity
  }
  std::uint8_t answer[ostrel::kMcuAnswerCapacity] = {};
  ostrel::SendCommandToStmMcu(*device, 0, answer);
  std::uint8_t id[12] = {};
  ostrel::GetMcuId(*device, id);
  const std::uint8_t message[8] = {0xF2, 0, 0, 0, 16, 0, 0, 0};
  std::uint32_t got = 0;
  ostrel::ExchangeMcuMessage(*device, message, 8, buffer, 64, 1, &got);
  if (got > 64) {
    __builtin_trap();  // the pipe never fills past its capacity
  }
  return 0;
}
