#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/shell.h"

namespace ostrel {

// Shows a saved diagnostic report as a page: the page is written off the window thread (a large report
// takes a moment) into a folder of temp/ that only this user may enter, and handed back to the window.
class ReportPageOpener {
 public:
  // `problem` is empty when the page was written, to `page`; `browser` is empty when the browser took it,
  // else why no browser could show it.
  using Done =
      std::function<void(const std::string& problem, const std::string& page, const std::string& browser)>;

  // `done` runs on the thread of `receiver`; `temp_folder` is the working folder's temp/; the page goes to
  // the user's browser through `shell` (xdg-open).
  ReportPageOpener(QObject& receiver, std::string temp_folder, Shell& shell)
      : receiver_(receiver), temp_folder_(std::move(temp_folder)), shell_(shell) {}
  ~ReportPageOpener();
  ReportPageOpener(const ReportPageOpener&) = delete;
  ReportPageOpener& operator=(const ReportPageOpener&) = delete;

  // A page is being written.
  bool busy() const { return busy_.load(); }
  // Starts writing the page of `report`; false (and nothing started) while another is being written.
  bool Start(const std::string& report, Done done);
  // Waits for a page being written.
  void Join();

 private:
  // The folder of this run's pages, made on first use; empty (with the reason in `problem`) when it cannot
  // be.
  std::string PageFolder(std::string& problem);
  // Hands the page to the user's browser; empty when it took it, else why not.
  std::string HandToBrowser(const std::string& page);
  static constexpr std::uint32_t kBrowserWaitMs = 5000;

  QObject& receiver_;
  std::string temp_folder_;
  Shell& shell_;
  std::string page_folder_;  // used by the writing thread only
  std::thread thread_;
  std::atomic<bool> busy_{false};
};

}  // namespace ostrel
