// The controller's boot loader checked against traffic and images of an independent FX3 RAM loader
// (libusb's fxload): the virtual boot loader answers what a real one answers, and the RAM load accepts and
// starts exactly the images that loader accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "firmware/usb3/flash_primitives.h"
#include "platform/usb3_protocol.h"
#include "sim/virtual_fx3.h"
#include "support/usb3_bus.h"

namespace ostrel {
namespace {

const std::string kFixtures = std::string(OSTREL_FIXTURES_DIR) + "/fx3-bootloader/";

// A file that cannot be opened gives an empty vector, so callers check for that.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Two digits make one byte, so "0a1b" becomes 0A 1B. An odd digit at the end is ignored, and text
// that is not hexadecimal makes stoul throw.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// One recorded request: "ep0 DIR REQUEST VALUE INDEX LENGTH DATA-HEX".
struct Recorded {
  bool out = false;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::vector<std::uint8_t> data;  // sent (OUT), or room for the answer (IN)
};

std::vector<Recorded> Traffic(const std::string& name) {
  std::ifstream in(kFixtures + "fxload-traffic/" + name);
  std::vector<Recorded> traffic;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string endpoint, direction, request, value, index, hex;
    std::size_t length = 0;
    // A request without data has no last field; hex then stays empty and so does the data.
    fields >> endpoint >> direction >> request >> value >> index >> length >> hex;
    Recorded recorded;
    recorded.out = direction == "OUT";
    recorded.request = static_cast<std::uint8_t>(std::stoul(request, nullptr, 16));
    recorded.value = static_cast<std::uint16_t>(std::stoul(value, nullptr, 16));
    recorded.index = static_cast<std::uint16_t>(std::stoul(index, nullptr, 16));
    // For a read the vector is sized in advance, because the transfer puts its answer into it.
    recorded.data = recorded.out ? FromHex(hex) : std::vector<std::uint8_t>(length);
    EXPECT_EQ(recorded.data.size(), length) << line.substr(0, 60);
    traffic.push_back(recorded);
  }
  return traffic;
}

class BootLoaderTest : public testing_support::VirtualUsb3Bus {
 protected:
  // A camera freshly powered up in its boot loader, opened; what was logged before is passed over.
  void Fresh() {
    device_.reset();
    OpenOne("<fx3 boot='loader'/>");
    ASSERT_TRUE(fx3_->in_boot_loader());
    device_->bulk_commands = false;  // the boot loader has endpoint 0 only
    logged_before_ = Lines().size();
  }
  bool LoggedNow(const std::string& text) const {
    const std::vector<std::string> lines = Lines();
    return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(logged_before_), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  std::size_t logged_before_ = 0;
  std::uint16_t StampAtRam(std::uint32_t address) {
    const MutexLock lock(fx3_->mutex());
    const sim::SparseMemory& ram = fx3_->memories().ram;
    const std::size_t at = address - sim::Fx3Memories::kRamBase + 4;
    return static_cast<std::uint16_t>(ram[at] | ram[at + 1] << 8);
  }
};

// fxload's requests replayed: every read answers the bytes written before and starts nothing; only the
// request without a data stage starts the image, whose stamped version the controller then reports.
TEST_F(BootLoaderTest, RecordedLoaderTrafficReadsBackAndStartsOnlyOnTheEmptyRequest) {
  // A version of 0 means that no fixed number is expected; the value is then taken from the loaded
  // image in RAM.
  struct Case {
    const char* file;
    std::uint32_t entry;  // 0: the loader sends no start
    std::uint16_t version;
  };
  for (const Case& c : {Case{"own_small.hex", 0x40003000, 0x0454}, Case{"own_multi.hex", 0x40003000, 0x0453},
                        Case{"plain_boot_2048.hex", 0x40000000, 0}, Case{"own_small_badsum.hex", 0, 0}}) {
    SCOPED_TRACE(c.file);
    Fresh();
    // Remembers what was written at each address, so that a later read of the same address can be
    // compared with it.
    std::map<std::uint32_t, std::vector<std::uint8_t>> written;
    for (Recorded& request : Traffic(c.file)) {
      // The index holds the upper half of the address and the value the lower: 0x4000 and 0x3000
      // make 0x40003000.
      const std::uint32_t address = static_cast<std::uint32_t>(request.index) << 16 | request.value;
      std::uint32_t transferred = 0;
      const std::uint8_t type = request.out ? usb3::kRequestTypeOut : usb3::kRequestTypeIn;
      ASSERT_EQ(fx3_->ControlTransfer(type, request.request, request.value, request.index, request.data,
                                      &transferred),
                0);
      EXPECT_EQ(transferred, request.data.size());
      if (request.out && !request.data.empty()) {
        written[address] = request.data;
      } else if (!request.out && address == 0xFFFF0020) {
        EXPECT_EQ(request.data.size(), 4u) << "the boot loader's version";
      } else if (!request.out) {
        EXPECT_EQ(request.data, written[address]) << "read back as written";
      }
      // Covers each request except an OUT without data, which is the one that starts the image.
      if (!request.out || !request.data.empty()) {
        EXPECT_TRUE(fx3_->in_boot_loader()) << "a read or a write never starts the image";
        EXPECT_EQ(fx3_->started_at(), 0u);
      }
    }
    // The traffic for the image with the bad checksum has no start request, so the camera must
    // still be in its boot loader with nothing started.
    EXPECT_EQ(fx3_->started_at(), c.entry);
    EXPECT_EQ(fx3_->in_boot_loader(), c.entry == 0);
    if (c.entry != 0) {
      EXPECT_EQ(fx3_->fw_version(), c.version != 0 ? c.version : StampAtRam(c.entry));
    }
  }
}

TEST_F(BootLoaderTest, OneByteIsAWriteAndTheLargestDataStageIsTaken) {
  Fresh();
  std::uint32_t transferred = 0;
  std::vector<std::uint8_t> one = {usb3::request::kRamWrite};
  ASSERT_EQ(fx3_->ControlTransfer(usb3::kRequestTypeOut, 0xA0, 0x0010, 0x4000, one, &transferred), 0);
  EXPECT_TRUE(fx3_->in_boot_loader()) << "one byte carrying the request code is a one-byte write";
  {
    const MutexLock lock(fx3_->mutex());
    EXPECT_EQ(fx3_->memories().ram[0x10], 0xA0);
  }
  std::vector<std::uint8_t> chunk(sim::VirtualFx3::kMaxControlData, 0x5A);
  EXPECT_EQ(fx3_->ControlTransfer(usb3::kRequestTypeOut, 0xA0, 0x1000, 0x4000, chunk, &transferred), 0);
  EXPECT_EQ(transferred, chunk.size());
  chunk.push_back(0);
  EXPECT_NE(fx3_->ControlTransfer(usb3::kRequestTypeOut, 0xA0, 0x1000, 0x4000, chunk, &transferred), 0);
}

// The same images fxload was given, with its verdicts: the RAM load accepts and starts the same ones, and
// starts nothing for any other.
TEST_F(BootLoaderTest, RamLoadVerdictsEqualTheIndependentLoaders) {
  struct Case {
    const char* image;
    std::uint32_t entry;  // 0: refused
    const char* logged;
  };
  const Case cases[] = {
      {"own_small.img", 0x40003000, nullptr},
      {"own_multi.img", 0x40003000, nullptr},
      {"own_small_data.img", 0x40003000, nullptr},
      {"own_small_tail.img", 0x40003000, nullptr},
      {"plain_boot_512.img", 0x40000000, nullptr},
      {"own_small_badsum.img", 0, "LoadFW_From_Buffer: invalid checksum"},
      {"own_small_nosum.img", 0, "LoadFW_From_Buffer: image ends without its entry section"},
      {"own_small_noend.img", 0, "LoadFW_From_Buffer: image ends without its entry section"},
      {"own_small_overlong.img", 0, "LoadFW_From_Buffer: image ends without its entry section"},
      {"own_small_cz.img", 0, "LoadFW_From_Buffer: invalid signature x5a43"},
      {"own_small_typeB1.img", 0, "LoadFW_From_Buffer: image type xb1 is not a plain boot image"},
      {"own_small_typeFF.img", 0, "LoadFW_From_Buffer: image type xff is not a plain boot image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    // A new camera for each image; otherwise the start address of an accepted image would still be
    // there when a refused one is checked.
    Fresh();
    const std::vector<std::uint8_t> image = ReadBytes(kFixtures + "images/" + c.image);
    ASSERT_FALSE(image.empty());
    const int result = LoadFW_From_Buffer(*device_, image.data(), static_cast<std::uint32_t>(image.size()));
    // LoadFW_From_Buffer returns 0 for success, and it must agree with the table: an entry address
    // for accepted images, 0 for refused ones.
    EXPECT_EQ(result == 0, c.entry != 0);
    EXPECT_EQ(fx3_->started_at(), c.entry);
    EXPECT_EQ(fx3_->in_boot_loader(), c.entry == 0) << "nothing started for a refused image";
    if (c.logged != nullptr) {
      EXPECT_TRUE(LoggedNow(c.logged)) << c.logged;
    }
    if (c.entry != 0) {
      // The start has to be the last request sent, after all sections are in RAM, since the image
      // takes over from the boot loader at that point.
      const std::vector<sim::Fx3Request> requests = fx3_->Requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_TRUE(requests.back().data.empty()) << "the start went out without a data stage";
      EXPECT_EQ(requests.back().wire_size, 0u);
    }
  }
}

// A boot image laid out as real firmware is, by the controller's public memory map: its vectors in the
// I-TCM at 0, its stack's initial data in the D-TCM at 0x10000000, its code in the system RAM with the entry
// there. Each section lands in its memory and the image starts; the requests an independent loader makes
// for it (fxload's shape: each chunk written, read back, then the start without data) are answered alike,
// and a section outside every memory is refused.
TEST_F(BootLoaderTest, AnImageWithItsVectorsInTheTightlyCoupledMemoriesLoadsAndStarts) {
  struct Section {
    std::uint32_t address;
    std::vector<std::uint8_t> data;
  };
  const auto pattern = [](std::size_t size, int seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return bytes;
  };
  std::vector<std::uint8_t> code = pattern(1024, 3);
  std::copy(sim::VirtualFx3::kVersionStamp.begin(), sim::VirtualFx3::kVersionStamp.end(), code.begin());
  code[4] = 0x56;  // the version stamp at the entry: 0x0456
  code[5] = 0x04;
  const std::vector<Section> sections = {
      {0x00000000, pattern(256, 1)}, {0x10000000, pattern(64, 2)}, {0x40003000, code}};
  const auto image_of = [](const std::vector<Section>& parts, std::uint32_t entry) {
    std::vector<std::uint8_t> image(4);
    usb3::PutWordAt(image.data(), 0xB01C0000u | usb3::kImageSignature);
    std::uint32_t checksum = 0;
    for (const Section& part : parts) {
      const std::size_t at = image.size();
      image.resize(at + 8 + part.data.size());
      usb3::PutWordAt(image.data() + at, static_cast<std::uint32_t>(part.data.size() / 4));
      usb3::PutWordAt(image.data() + at + 4, part.address);
      std::copy(part.data.begin(), part.data.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 8));
      for (std::size_t word = 0; word < part.data.size(); word += 4) {
        checksum += usb3::WordAt(part.data.data() + word);
      }
    }
    const std::size_t at = image.size();
    image.resize(at + 12);
    usb3::PutWordAt(image.data() + at + 4, entry);
    usb3::PutWordAt(image.data() + at + 8, checksum);
    return image;
  };
  const auto memory = [this](std::uint32_t address, std::size_t length) {
    std::vector<std::uint8_t> bytes;
    const MutexLock lock(fx3_->mutex());
    EXPECT_TRUE(fx3_->memories().ReadRam(address, length, &bytes)) << std::hex << address;
    return bytes;
  };

  Fresh();
  const std::vector<std::uint8_t> image = image_of(sections, 0x40003000);
  ASSERT_EQ(LoadFW_From_Buffer(*device_, image.data(), static_cast<std::uint32_t>(image.size())), 0);
  EXPECT_EQ(fx3_->started_at(), 0x40003000u);
  EXPECT_EQ(fx3_->fw_version(), 0x0456);
  for (const Section& part : sections) {
    EXPECT_EQ(memory(part.address, part.data.size()), part.data) << std::hex << part.address;
  }

  Fresh();
  for (const Section& part : sections) {
    std::vector<std::uint8_t> data = part.data;
    std::vector<std::uint8_t> back(data.size());
    std::uint32_t transferred = 0;
    const auto value = static_cast<std::uint16_t>(part.address);
    const auto index = static_cast<std::uint16_t>(part.address >> 16);
    ASSERT_EQ(fx3_->ControlTransfer(usb3::kRequestTypeOut, 0xA0, value, index, data, &transferred), 0);
    ASSERT_EQ(fx3_->ControlTransfer(usb3::kRequestTypeIn, 0xA0, value, index, back, &transferred), 0);
    EXPECT_EQ(back, part.data) << "read back as written";
  }
  std::uint32_t transferred = 0;
  ASSERT_EQ(fx3_->ControlTransfer(usb3::kRequestTypeOut, 0xA0, 0x3000, 0x4000, {}, &transferred), 0);
  EXPECT_EQ(fx3_->started_at(), 0x40003000u);

  Fresh();
  const std::vector<std::uint8_t> outside = image_of({{0x20000000, pattern(64, 4)}}, 0x40003000);
  EXPECT_NE(LoadFW_From_Buffer(*device_, outside.data(), static_cast<std::uint32_t>(outside.size())), 0);
  EXPECT_TRUE(fx3_->in_boot_loader()) << "a section outside every memory starts nothing";
}

}  // namespace
}  // namespace ostrel
