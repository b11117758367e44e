#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/usb3/camera_fw.h"
#include "firmware/usb3/flash_layout.h"

namespace ostrel {

// What programming a memory reports and waits through: progress in percent (erase up to 33, write up to 66,
// read-back up to 100), a status line for long steps, and pauses on the updater's clock.
struct FlashSteps {
  std::function<void(int percent)> progress;
  std::function<void(const std::string& text)> status;
  std::function<void(std::uint32_t ms)> wait;
};

// One memory a firmware kind is programmed into, as the updater erases, writes and reads it back. Each
// failure is thrown as the message text of the request that failed.
class FlashTarget {
 public:
  static constexpr std::uint32_t kReadBlock = 64;

  virtual ~FlashTarget() = default;
  // Makes room for the image.
  virtual void Erase() = 0;
  // Writes bytes [from, to) of the image; `image` may hold more (a memory may take its fill from it).
  virtual void Write(const std::vector<std::uint8_t>& image, std::uint32_t from, std::uint32_t to) = 0;
  // Reads `length` bytes (at most ReadBlock()) at image offset `offset`; `first` is a verification's first.
  virtual void Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length, bool first) = 0;
  virtual std::uint32_t ReadBlock() const { return kReadBlock; }
};

// The target of a place. `c51_length` is the length a C8051 image states (used by that memory alone).
std::unique_ptr<FlashTarget> MakeFlashTarget(CameraFW& camera, const KindPlace& place,
                                             const FlashSteps& steps, std::uint32_t c51_length = 0);

// Reads bytes [from, to) back and compares them with the image; the first difference is logged and thrown
// as "FW verify check error".
void VerifyFlash(FlashTarget& target, const std::uint8_t* image, std::uint32_t from, std::uint32_t to,
                 const FlashSteps& steps);

}  // namespace ostrel
