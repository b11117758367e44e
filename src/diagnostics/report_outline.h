#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// Far beyond what Ostrel writes (its connection tree stops at 32 levels, hardware reports nest a few dozen;
// a debug log keeps at most 100,000 lines), and small enough that a report's page stays a small multiple of
// its size: deeper elements are left out (and counted), more elements refuse the report.
inline constexpr int kMaxReportDepth = 100;
inline constexpr std::uint64_t kMaxReportElements = 1000000;  // besides the debug log's lines
inline constexpr std::uint64_t kMaxReportLogLines = 1000000;
// The debug log is read in pieces of about this size, each as its own small document.
inline constexpr std::size_t kLogPieceBytes = 1u << 20;

// A report's XML as its bytes hold it, found in one pass without building a document: where its debug log
// is, where the log can be cut into pieces between its lines, and how many elements it holds.
struct ReportOutline {
  std::string problem;             // why the report is over the limits; empty when it is not
  std::size_t size = 0;            // the bytes kept, from the start of the buffer
  std::uint64_t cut_elements = 0;  // elements deeper than kMaxReportDepth, taken out
  std::uint64_t elements = 0;      // elements other than the debug log's lines and what they hold
  std::uint64_t log_lines = 0;     // the debug log's child elements
  bool has_log = false;            // the root has a "dbg_log" element with content
  std::size_t log_begin = 0;       // its content, between its start and end tags
  std::size_t log_end = 0;
  std::vector<std::size_t> log_pieces;  // offsets into the content where a piece ends, the last at its end
};

// Outlines the XML in buffer[0, size), taking the elements deeper than kMaxReportDepth out of it (what
// follows moves forward; `size` of the outline is what is left). It checks no more than it must to find
// its way: whether the bytes are well-formed is the XML parser's to say, which reads every byte kept.
ReportOutline OutlineReport(char* buffer, std::size_t size);

}  // namespace ostrel
