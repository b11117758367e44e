#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "server/http_transfer.h"

namespace ostrel {

// When the publisher issued a signed list (product data, software list): the "issued" attribute of its root
// element, a UTC time written 2027-01-04T09:30:00Z. A list without one, or with another form, counts as
// issued before every list that has one.
std::time_t ListIssueTime(const std::string& file);

// The newest signed lists accepted from each update host, kept in the state folder (the file seen-lists
// there), so that an older list is refused even with its genuine signature: a stale mirror or a man in the
// middle replaying an old release must not roll cameras back. Nothing is kept without a state folder.
class SeenLists {
 public:
  explicit SeenLists(const DownloadSettings& settings);

  // Empty when the list `file` (named `list` on the server) is at least as new as any seen from this host
  // before, and then it is recorded; else the reason, for a line of its own.
  std::string Accept(const std::string& file, const std::string& list);

 private:
  std::string host_;
  std::string folder_;
};

}  // namespace ostrel
