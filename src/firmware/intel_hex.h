#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// An Intel HEX image of at most 64 KB: the bytes its data records give, 0xFF elsewhere, and its size (the
// end of the highest record).
struct IntelHexImage {
  std::vector<std::uint8_t> data;  // 65536 bytes
  std::uint32_t size = 0;
};

// Reads an Intel HEX text. Lines end with LF, CR LF or CR and hold up to 255 characters; blank lines are
// skipped; data records (type 0) are placed by the extended segment (2) and linear (4) address records before
// them and must lie within the 64 KB; start address records (3, 5) are checked and left aside; the end record
// (1) ends the data. Throws the loader's texts ("Unknown file format", "LoadFile - Wrong checksum",
// "LoadFile - Record outside 64 KB"), with the line and the reason on a line of their own, for whatever
// the usual readers refuse too: characters after the checksum, a line shorter than its byte count, a record
// that writes other data over an earlier one, data after the end record, and a file without data.
IntelHexImage ParseIntelHex(std::string_view text);

// Whether a file's first bytes are an Intel HEX record: a ':' and then hexadecimal digits up to the line's
// end, with a sound checksum (a protected binary that happens to start with ':' is not taken for one).
bool LooksLikeIntelHex(std::string_view head);

}  // namespace ostrel
