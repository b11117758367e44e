#include "diagnostics/report_outline.h"

#include <cstring>
#include <string_view>

namespace ostrel {

namespace {

// A debug line of Ostrel's holds four elements; one that holds many more is not a line.
constexpr std::uint64_t kMaxLineElements = 100;

enum class Markup { kOther, kStart, kEmpty, kEnd };

struct Token {
  Markup kind;
  std::size_t end;        // one past its last byte
  std::string_view name;  // of a start or end tag
};

// The end of the markup that starts at `at` ('<'): a comment, a CDATA section, a processing instruction, a
// declaration (a document type's internal subset included), or a tag, whose quoted attribute values may
// hold '>'. Markup that does not end runs to the end of the buffer; the parser then says what is wrong.
Token ReadMarkup(std::string_view text, std::size_t at) {
  const auto until = [&](std::string_view closing, std::size_t from) {
    const std::size_t found = text.find(closing, from);
    return found == std::string_view::npos ? text.size() : found + closing.size();
  };
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("<!--")) {
    return {Markup::kOther, until("-->", at + 4), {}};
  }
  if (rest.starts_with("<![CDATA[")) {
    return {Markup::kOther, until("]]>", at + 9), {}};
  }
  if (rest.starts_with("<?")) {
    return {Markup::kOther, until("?>", at + 2), {}};
  }
  const bool declaration = rest.starts_with("<!");
  const bool end_tag = rest.starts_with("</");
  const std::size_t name_start = at + (end_tag ? 2 : 1);
  std::size_t name_end = name_start;
  while (name_end < text.size() && std::strchr(" \t\r\n/>", text[name_end]) == nullptr) {
    ++name_end;
  }
  char quote = 0;
  int brackets = 0;
  for (std::size_t i = name_end; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (declaration && (c == '[' || c == ']')) {
      brackets += c == '[' ? 1 : -1;
    } else if (c == '>' && brackets <= 0) {
      const Markup kind = declaration          ? Markup::kOther
                          : end_tag            ? Markup::kEnd
                          : text[i - 1] == '/' ? Markup::kEmpty
                                               : Markup::kStart;
      return {kind, i + 1, text.substr(name_start, name_end - name_start)};
    }
  }
  return {Markup::kOther, text.size(), {}};
}

}  // namespace

ReportOutline OutlineReport(char* buffer, std::size_t size) {
  ReportOutline outline;
  const std::string_view text(buffer, size);
  std::size_t kept = 0;  // bytes kept so far: what is kept moves forward over what is taken out
  const auto keep = [&](std::size_t from, std::size_t to) {
    if (kept != from) {
      std::memmove(buffer + kept, buffer + from, to - from);
    }
    kept += to - from;
  };
  int depth = 0;          // of the elements open where the scan is
  int cut_from = -1;      // while an element too deep is taken out: the depth it opened at
  bool in_log = false;    // inside the root's debug log
  bool log_done = false;  // the first one was seen
  std::uint64_t line_elements = 0;
  std::size_t piece_start = 0;
  std::size_t at = 0;
  while (at < size) {
    if (buffer[at] != '<') {
      const void* next = std::memchr(buffer + at, '<', size - at);
      const std::size_t end =
          next != nullptr ? static_cast<std::size_t>(static_cast<const char*>(next) - buffer) : size;
      if (cut_from < 0) {
        keep(at, end);
      }
      at = end;
      continue;
    }
    const Token token = ReadMarkup(text, at);
    const std::size_t start = at;
    at = token.end;
    if (cut_from >= 0) {
      // Inside an element taken out: only its depth matters.
      if (token.kind == Markup::kStart || token.kind == Markup::kEmpty) {
        ++outline.cut_elements;
      }
      depth += token.kind == Markup::kStart ? 1 : token.kind == Markup::kEnd ? -1 : 0;
      if (depth == cut_from) {
        cut_from = -1;
      }
      continue;
    }
    if (token.kind == Markup::kStart || token.kind == Markup::kEmpty) {
      if (depth >= kMaxReportDepth) {
        ++outline.cut_elements;
        if (token.kind == Markup::kStart) {
          cut_from = depth++;
        }
        continue;
      }
      if (in_log && depth == 2) {
        line_elements = 0;
        if (++outline.log_lines > kMaxReportLogLines) {
          outline.problem = "It holds more than " + std::to_string(kMaxReportLogLines) + " debug lines.";
          return outline;
        }
      } else if (in_log) {
        if (++line_elements > kMaxLineElements) {
          outline.problem = "A debug line holds more than " + std::to_string(kMaxLineElements) + " elements.";
          return outline;
        }
      } else if (++outline.elements > kMaxReportElements) {
        outline.problem = "It holds more than " + std::to_string(kMaxReportElements) + " elements.";
        return outline;
      }
      // The name is looked at before the tag moves: it may move over itself.
      const bool opens_log =
          token.kind == Markup::kStart && depth == 1 && !log_done && token.name == "dbg_log";
      keep(start, at);
      if (opens_log) {
        in_log = outline.has_log = true;
        outline.log_begin = piece_start = kept;
      }
      depth += token.kind == Markup::kStart ? 1 : 0;
    } else if (token.kind == Markup::kEnd) {
      if (in_log && depth == 2) {
        in_log = false;
        log_done = true;
        outline.log_end = kept;
        outline.log_pieces.push_back(kept - outline.log_begin);
      }
      keep(start, at);
      depth -= depth > 0 ? 1 : 0;
    } else {
      keep(start, at);
    }
    // Between two lines of the log: a piece may end here.
    if (in_log && depth == 2 && kept - piece_start >= kLogPieceBytes) {
      outline.log_pieces.push_back(kept - outline.log_begin);
      piece_start = kept;
    }
  }
  if (in_log) {  // the log never ends: the parser says so
    outline.has_log = false;
    outline.log_pieces.clear();
  }
  outline.size = kept;
  return outline;
}

}  // namespace ostrel
