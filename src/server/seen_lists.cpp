/*
 * Remembers, for each update server and list, the newest issue time accepted so far, and refuses a
 * list issued before it. Accept reads the record from a text file in the state folder, takes the
 * issue time from the downloaded list, compares the two and writes the record back when the list
 * is new or newer. An empty result means accepted. Trouble with the state folder or its file is
 * logged and does not refuse the list.
 */
#include "server/seen_lists.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "util/ascii_text.h"
#include "util/private_files.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

constexpr const char* kSeenFile = "seen-lists";
constexpr std::size_t kMaxSeenLines = 1000;  // hosts times lists: far more than a PC meets

// One line of the file, its fields parted by blanks: "hostA software_info.xml 1799055000
// 1799060000". issued is the list's own time, seen the moment this PC accepted it, both in seconds
// since 1970.
struct Seen {
  std::string host;
  std::string list;
  std::time_t issued = 0;
  std::time_t seen = 0;
};

// "2027-01-04T09:30:00Z" as seconds since 1970, read in no locale; nothing for any other form.
std::optional<std::time_t> ParseUtc(const std::string& text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t digits, int* value) {
    *value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (!IsAsciiDigit(text[i])) {
        return false;
      }
      *value = *value * 10 + (text[i] - '0');
    }
    return true;
  };
  std::tm time{};
  // Second 60 passes as a leap second, and timegm carries it over: 23:59:60 becomes 00:00:00 of
  // the next day.
  if (!number(0, 4, &time.tm_year) || !number(5, 2, &time.tm_mon) || !number(8, 2, &time.tm_mday) ||
      !number(11, 2, &time.tm_hour) || !number(14, 2, &time.tm_min) || !number(17, 2, &time.tm_sec) ||
      time.tm_year < 1970 || time.tm_mon < 1 || time.tm_mon > 12 || time.tm_mday < 1 || time.tm_mday > 31 ||
      time.tm_hour > 23 || time.tm_min > 59 || time.tm_sec > 60) {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0; timegm then reads
  // the time as UTC, whatever the PC's time zone.
  time.tm_year -= 1900;
  time.tm_mon -= 1;
  return timegm(&time);
}

std::string Utc(std::time_t when, const char* format) {
  std::tm time{};
  gmtime_r(&when, &time);
  char text[32];
  return std::strftime(text, sizeof text, format, &time) != 0 ? text : "";
}

std::string ListName(const std::string& list) {
  return list == "products_info.xml" ? "product data" : list == "software_info.xml" ? "software list" : list;
}

std::vector<Seen> ReadSeen(const std::string& path) {
  std::vector<Seen> seen;
  // At most what kMaxSeenLines lines of the file's form take: a larger file is read that far.
  std::string text(kMaxSeenLines * 320, '\0');
  std::ifstream file(path, std::ios::binary);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A missing file gives no characters and so an empty record.
  text.resize(static_cast<std::size_t>(file.gcount()));
  std::istringstream lines(text);
  std::string line;
  while (seen.size() < kMaxSeenLines && std::getline(lines, line)) {
    std::istringstream fields(line);
    Seen entry;
    long long issued = 0;
    long long when = 0;
    // A line without all four fields is skipped and is gone after the next write.
    if (fields >> entry.host >> entry.list >> issued >> when) {
      entry.issued = static_cast<std::time_t>(issued);
      entry.seen = static_cast<std::time_t>(when);
      seen.push_back(entry);
    }
  }
  return seen;
}

}  // namespace

// 0 stands for a file that cannot be parsed and for a missing or malformed issued attribute.
// Accept therefore treats such a list as older than a dated one and refuses it once a dated one is
// on record.
std::time_t ListIssueTime(const std::string& file) {
  pugi::xml_document document;
  if (!document.load_file(file.c_str())) {
    return 0;
  }
  return ParseUtc(document.document_element().attribute("issued").as_string()).value_or(0);
}

SeenLists::SeenLists(const DownloadSettings& settings)
    : host_(settings.update_host), folder_(settings.state_folder) {}

std::string SeenLists::Accept(const std::string& file, const std::string& list) {
  // A host written with blanks or control characters could not be read back: it is not recorded.
  const bool plain_host =
      !host_.empty() && std::all_of(host_.begin(), host_.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  if (folder_.empty() || !plain_host) {
    return "";
  }
  if (const std::string problem = PrivateFolderProblem(folder_); !problem.empty()) {
    Log("The lists seen from update servers cannot be kept in %s: %s\n", folder_.c_str(), problem.c_str());
    return "";
  }
  const std::string path = folder_ + "/" + kSeenFile;
  std::vector<Seen> seen = ReadSeen(path);
  const std::time_t issued = ListIssueTime(file);
  const std::time_t now = std::time(nullptr);
  Seen* known = nullptr;
  for (Seen& entry : seen) {
    if (entry.host == host_ && entry.list == list) {
      known = &entry;
    }
  }
  if (known != nullptr && issued < known->issued) {
    const std::string name = ListName(list);
    return "the update server's " + name + " (issued " + Utc(issued, "%Y-%m-%dT%H:%M:%SZ") +
           ") is older than the " + (list == "products_info.xml" ? "data" : "list") + " seen on " +
           Utc(known->seen, "%Y-%m-%d") + " (issued " + Utc(known->issued, "%Y-%m-%dT%H:%M:%SZ") + ")";
  }
  // The same list again needs no write, so its seen date stays the day it was first accepted.
  if (known != nullptr && issued == known->issued) {
    return "";
  }
  if (known == nullptr) {
    if (seen.size() >= kMaxSeenLines) {
      // New entries go to the end, so the first one was added longest ago.
      seen.erase(seen.begin());
    }
    seen.push_back({host_, list, 0, 0});
    // Taken after push_back, which may move the entries.
    known = &seen.back();
  }
  known->issued = issued;
  known->seen = now;
  if (!ReplaceFile(path, [&](std::FILE* out) {
        for (const Seen& entry : seen) {
          std::fprintf(out, "%s %s %lld %lld\n", entry.host.c_str(), entry.list.c_str(),
                       static_cast<long long>(entry.issued), static_cast<long long>(entry.seen));
        }
      })) {
    Log("The lists seen from update servers cannot be written to %s\n", path.c_str());
  }
  return "";
}

}  // namespace ostrel
