#include "firmware/intel_hex.h"

#include <bitset>
#include <memory>

#include "util/ascii_text.h"
#include "util/error.h"
#include "util/fixed_text.h"

namespace ostrel {
namespace {

constexpr std::size_t kImageSize = 65536;
constexpr std::size_t kMaxLine = 255;
constexpr int kData = 0;
constexpr int kEnd = 1;
constexpr int kSegmentAddress = 2;
constexpr int kStartSegment = 3;
constexpr int kLinearAddress = 4;
constexpr int kStartLinear = 5;

// One record's fields, its line checked: a ':' and hexadecimal digits, exactly as many as its count asks,
// and a checksum that adds up.
struct Record {
  int type = 0;
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

[[noreturn]] void Refuse(const char* text, std::size_t line, const std::string& reason) {
  throw Error(Format("%s\nline %zu %s", text, line, reason.c_str()));
}

// The bytes the digits after the ':' spell; false when a character is no hexadecimal digit or the digits
// are odd in number.
bool Bytes(std::string_view digits, std::vector<std::uint8_t>* bytes) {
  if (digits.size() % 2 != 0) {
    return false;
  }
  bytes->clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = AsciiHexValue(digits[i]);
    const int low = AsciiHexValue(digits[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    bytes->push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

Record ReadRecord(std::string_view line, std::size_t number) {
  if (line.size() > kMaxLine) {
    Refuse("Unknown file format", number, Format("holds %zu characters, more than 255", line.size()));
  }
  std::vector<std::uint8_t> bytes;
  if (line[0] != ':') {
    throw Error("Unknown file format");
  }
  if (line.size() < 11 || !Bytes(line.substr(1), &bytes)) {
    Refuse("Unknown file format", number, "is no record: a ':' and pairs of hexadecimal digits");
  }
  const std::size_t count = bytes[0];
  if (bytes.size() < count + 5) {
    Refuse("Unknown file format", number, Format("is shorter than its byte count (%zu) asks", count));
  }
  if (bytes.size() > count + 5) {
    Refuse("Unknown file format", number, "has characters after its checksum");
  }
  unsigned sum = 0;
  for (const std::uint8_t byte : bytes) {
    sum += byte;
  }
  if ((sum & 0xFF) != 0) {
    throw Error("LoadFile - Wrong checksum");
  }
  Record record;
  record.offset = static_cast<std::uint32_t>(bytes[1] << 8 | bytes[2]);
  record.type = bytes[3];
  record.bytes.assign(bytes.begin() + 4, bytes.end() - 1);
  return record;
}

}  // namespace

IntelHexImage ParseIntelHex(std::string_view text) {
  IntelHexImage image;
  image.data.assign(kImageSize, 0xFF);
  const auto written = std::make_unique<std::bitset<kImageSize>>();
  std::uint32_t base = 0;  // of the extended address records
  bool ended = false;
  bool any_data = false;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find_first_of("\r\n", start);
    end = end == std::string_view::npos ? text.size() : end;
    const std::string_view line = text.substr(start, end - start);
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    ++number;
    if (line.empty()) {
      continue;  // a blank line
    }
    const Record record = ReadRecord(line, number);
    if (ended) {
      if (record.type == kData && !record.bytes.empty()) {
        Refuse("Unknown file format", number, "holds data after the end record");
      }
      continue;
    }
    switch (record.type) {
      case kData:
        break;
      case kEnd:
        ended = true;
        continue;
      case kSegmentAddress:
      case kLinearAddress:
        if (record.bytes.size() != 2) {
          Refuse("Unknown file format", number, "is an address record without its two bytes");
        }
        base = static_cast<std::uint32_t>(record.bytes[0] << 8 | record.bytes[1])
               << (record.type == kSegmentAddress ? 4 : 16);
        continue;
      case kStartSegment:
      case kStartLinear:
        if (record.bytes.size() != 4) {
          Refuse("Unknown file format", number, "is a start address record without its four bytes");
        }
        continue;
      default:
        Refuse("Unknown file format", number,
               Format("has the record type %02X, which Intel HEX has not", record.type));
    }
    const std::uint32_t address = base + record.offset;
    if (address + record.bytes.size() > kImageSize) {
      Refuse("LoadFile - Record outside 64 KB", number, Format("writes at 0x%X", address));
    }
    for (std::size_t i = 0; i < record.bytes.size(); ++i) {
      const std::size_t at = address + i;
      if (written->test(at) && image.data[at] != record.bytes[i]) {
        Refuse("Unknown file format", number,
               Format("writes 0x%02X at 0x%zX, where an earlier record wrote 0x%02X", record.bytes[i], at,
                      image.data[at]));
      }
      written->set(at);
      image.data[at] = record.bytes[i];
    }
    any_data = any_data || !record.bytes.empty();
    image.size = std::max(image.size, address + static_cast<std::uint32_t>(record.bytes.size()));
  }
  if (!any_data) {
    throw Error("Unknown file format\nthe file holds no data");
  }
  return image;
}

bool LooksLikeIntelHex(std::string_view head) {
  const std::size_t end = head.find_first_of("\r\n");
  const std::string_view line = head.substr(0, end);
  if (line.size() < 11 || line.size() > kMaxLine || line[0] != ':') {
    return false;
  }
  try {
    ReadRecord(line, 1);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace ostrel
