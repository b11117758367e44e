#include "firmware/usb3/flash_targets.h"

#include <algorithm>
#include <iterator>

#include "firmware/usb3/flash_primitives.h"
#include "firmware/usb3/mcu_channels.h"
#include "platform/usb3_protocol.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

constexpr std::uint32_t kWriteBlock = 64;
constexpr std::uint32_t kSector = usb3::spi::kSectorSize;
constexpr std::uint32_t kStm32Sectors[] = {0x4000,  0x4000,  0x4000,  0x4000,
                                           0x10000, 0x20000, 0x20000, 0x20000};
constexpr std::uint32_t kC2Page = 512;
constexpr std::uint32_t kC51ReadBlock = 512;
// The pause before and after a microcontroller's flash is erased or written, while it restarts.
constexpr std::uint32_t kMcuPauseMs = 1000;
constexpr std::uint32_t kC51WriteWaitMs = 4000;

// Maps done/total onto the 33 points above `base`: Percent(33, 32768, 65536) is 33 + 16 = 49. The
// 64-bit `done` keeps the product from overflowing for 32-bit sizes. `total` must not be zero; the
// loops that call this do not run for an empty range.
int Percent(int base, std::uint64_t done, std::uint64_t total) {
  return static_cast<int>(base + done * 33 / total);
}

// The SPI flash behind the USB controller: 64 KB sectors, written in 64-byte blocks.
class SpiFlash : public FlashTarget {
 public:
  SpiFlash(CameraFW& camera, const KindPlace& place, const FlashSteps& steps)
      : camera_(camera), place_(place), steps_(steps) {}

  void Erase() override {
    // Rounds up so that a partly used last sector is erased too: with 64 KB sectors, 100 KB gives
    // 2.
    const std::uint32_t sectors = (place_.largest + kSector - 1) / kSector;
    // A 64 KB sector takes up to about half a second to erase.
    steps_.status(
        Format("Erasing %u KB of flash (up to %u s)...", sectors * (kSector / 1024), (sectors + 1) / 2));
    for (std::uint32_t i = 0; i < sectors; ++i) {
      // SectorErase takes a sector number counted from the start of the flash, hence the division
      // of the address.
      if (SectorErase(camera_.Device(), place_.address / kSector + i) != 0) {
        throw Error("SectorErase does not respond");
      }
      steps_.progress(static_cast<int>(i * 33 / sectors));
    }
  }
  void Write(const std::vector<std::uint8_t>& image, std::uint32_t from, std::uint32_t to) override {
    for (std::uint32_t offset = from; offset < to; offset += kWriteBlock) {
      camera_.WriteSPI(place_.address + offset, image.data() + offset, std::min(kWriteBlock, to - offset),
                       kTargetFlash);
      steps_.progress(Percent(33, offset - from, to - from));
    }
  }
  void Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length, bool) override {
    camera_.ReadSPI(place_.address + offset, out, length, kTargetFlash);
  }

 private:
  CameraFW& camera_;
  KindPlace place_;
  const FlashSteps& steps_;
};

// The STM32F4 second microcontroller: its flash sectors of 16, 64 and 128 KB.
class Stm32Flash : public FlashTarget {
 public:
  Stm32Flash(CameraFW& camera, const KindPlace& place, const FlashSteps& steps)
      : camera_(camera), place_(place), steps_(steps) {}

  void Erase() override {
    std::uint32_t count = 0;
    for (std::uint32_t total = 0; total < place_.largest && count < std::size(kStm32Sectors); ++count) {
      total += kStm32Sectors[count];
    }
    steps_.status(
        Format("Erasing the microcontroller's flash (%u sectors, up to %u s)...", count, count * 2));
    steps_.wait(kMcuPauseMs);
    for (std::uint32_t sector = 0; sector < count; ++sector) {
      if (PageEraseSTM32F4XX(camera_.Device(), sector, sector == 0) != 0) {
        throw Error("cpu2PageErase error");
      }
      steps_.progress(static_cast<int>(sector * 33 / count));
    }
  }
  void Write(const std::vector<std::uint8_t>& image, std::uint32_t from, std::uint32_t to) override {
    if (cpu2Write(camera_.Device(), place_.address + from, image.data() + from, to - from) != 0) {
      throw Error("cpu2Write does not respond1");
    }
    steps_.progress(66);
  }
  void Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t, bool first) override {
    if (cpu2Read(camera_.Device(), place_.address + offset, out, first) != 0) {
      throw Error("cpu2Read does not respond2");
    }
  }

 private:
  CameraFW& camera_;
  KindPlace place_;
  const FlashSteps& steps_;
};

// The C8051's flash through its boot loader: erased as a whole, written in one go, and read back once the
// camera has been opened again.
class C8051Flash : public FlashTarget {
 public:
  C8051Flash(CameraFW& camera, const FlashSteps& steps, std::uint32_t length)
      : camera_(camera), steps_(steps), length_(length) {}

  void Erase() override {
    steps_.wait(kMcuPauseMs);
    steps_.status(Format("Writing the microcontroller's flash (about %u s)...",
                         (kMcuPauseMs + kC51WriteWaitMs + kMcuPauseMs) / 1000));
    camera_.GlobalEraseFlashC51(length_);
  }
  void Write(const std::vector<std::uint8_t>& image, std::uint32_t from, std::uint32_t to) override {
    camera_.WriteC51Flash(image.data() + from, to - from);
    steps_.wait(kC51WriteWaitMs);
    camera_.CloseCamera();
    steps_.wait(kMcuPauseMs);
    camera_.OpenCamera(camera_.driver_kind);
  }
  void Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length, bool) override {
    if (c51ReadFlash(camera_.Device(), offset, out, length) != 0) {
      throw Error("c51ReadFlash does not respond");
    }
  }
  std::uint32_t ReadBlock() const override { return kC51ReadBlock; }

 private:
  CameraFW& camera_;
  const FlashSteps& steps_;
  std::uint32_t length_;
};

// The C8051's EEPROM: written over the range the image names, nothing to erase.
class C8051Eeprom : public FlashTarget {
 public:
  explicit C8051Eeprom(CameraFW& camera) : camera_(camera) {}

  void Erase() override {}
  void Write(const std::vector<std::uint8_t>& image, std::uint32_t from, std::uint32_t to) override {
    // The image offset is itself the EEPROM address; no place address is added.
    camera_.WriteEepromC51(from, image.data() + from, to - from);
  }
  void Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length, bool) override {
    if (ReadEepromC51_PG(camera_.Device(), offset, out, length) != 0) {
      throw Error("ReadEepromC51_PG does not respond");
    }
  }

 private:
  CameraFW& camera_;
};

// The C8051 over its C2 interface: its whole region of 512-byte pages, erased and written whole.
class C2Flash : public FlashTarget {
 public:
  C2Flash(CameraFW& camera, const KindPlace& place, const FlashSteps& steps)
      : camera_(camera), place_(place), steps_(steps) {}

  void Erase() override {
    // Counts whole pages only, so the region size has to be a multiple of 512: 2048 bytes give
    // pages 0 to 3.
    for (std::uint32_t page = 0; page < place_.largest / kC2Page; ++page) {
      if (c2iPageErase(camera_.Device(), page) != 0) {
        throw Error("c2iPageErase does not respond");
      }
    }
  }
  // The range is ignored: Erase cleared the region's pages, so the region is written whole from
  // address 0.
  void Write(const std::vector<std::uint8_t>& image, std::uint32_t, std::uint32_t) override {
    std::vector<std::uint8_t> region(place_.largest, 0);  // beyond the image: the loader's zero fill
    // The smaller size bounds the copy both ways: a short image leaves the zero tail, a long one
    // is cut at the region's end.
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), region.size()), region.begin());
    camera_.c2iWrite(0, region.data(), place_.largest);
    steps_.progress(66);
  }
  // As with cpu2Read, 64 bytes arrive whatever length was asked for.
  void Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t, bool first) override {
    if (c2iRead(camera_.Device(), offset, out, first) != 0) {
      throw Error("c2iRead does not respond");
    }
  }

 private:
  CameraFW& camera_;
  KindPlace place_;
  const FlashSteps& steps_;
};

}  // namespace

std::unique_ptr<FlashTarget> MakeFlashTarget(CameraFW& camera, const KindPlace& place,
                                             const FlashSteps& steps, std::uint32_t c51_length) {
  switch (place.memory) {
    case FlashMemory::kStm32:
      return std::make_unique<Stm32Flash>(camera, place, steps);
    case FlashMemory::kC8051Flash:
      return std::make_unique<C8051Flash>(camera, steps, c51_length);
    case FlashMemory::kC8051Eeprom:
      return std::make_unique<C8051Eeprom>(camera);
    case FlashMemory::kC2:
      return std::make_unique<C2Flash>(camera, place, steps);
    // Leaves the switch for the SPI return below, which also gives the function a result on every
    // path.
    case FlashMemory::kSpiFlash:
      break;
  }
  return std::make_unique<SpiFlash>(camera, place, steps);
}

// Stops at the first differing byte. An empty range reads nothing and passes.
void VerifyFlash(FlashTarget& target, const std::uint8_t* image, std::uint32_t from, std::uint32_t to,
                 const FlashSteps& steps) {
  Log("FW flash verifying size:x%x\n", to - from);
  // Never smaller than 64 bytes, since some targets fill 64 even for a shorter last piece.
  std::vector<std::uint8_t> block(std::max(target.ReadBlock(), FlashTarget::kReadBlock));
  for (std::uint32_t offset = from; offset < to; offset += target.ReadBlock()) {
    // From 0 to 100 in blocks of 64, the pieces are 64 and 36 bytes; only those 36 are compared in
    // the second.
    const std::uint32_t length = std::min(target.ReadBlock(), to - offset);
    target.Read(offset, block.data(), length, offset == from);
    for (std::uint32_t i = 0; i < length; ++i) {
      if (block[i] != image[offset + i]) {
        Log("FW verify check error addr x%x read x%02x, exp x%02x\n", offset + i, block[i],
            image[offset + i]);
        throw Error("FW verify check error");
      }
    }
    steps.progress(Percent(67, offset - from, to - from));
  }
}

}  // namespace ostrel
