#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace ostrel {

// Shows a saved diagnostic report as a page: the page is written off the window thread (a large report
// takes a moment) into a folder of temp/ that only this user may enter, and handed back to the window.
class ReportPageOpener {
 public:
  // `problem` is empty when the page was written, to `page`.
  using Done = std::function<void(const std::string& problem, const std::string& page)>;

  // `done` runs on the thread of `receiver`; `temp_folder` is the working folder's temp/.
  ReportPageOpener(QObject& receiver, std::string temp_folder)
      : receiver_(receiver), temp_folder_(std::move(temp_folder)) {}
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

  QObject& receiver_;
  std::string temp_folder_;
  std::string page_folder_;  // used by the writing thread only
  std::thread thread_;
  std::atomic<bool> busy_{false};
};

}  // namespace ostrel
