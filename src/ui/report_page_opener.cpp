/*
 * Writes a report's page on a worker thread, hands it to the browser through xdg-open and posts
 * the outcome to the thread of receiver_. busy_ admits one run at a time, and Start joins the
 * previous thread first, so page_folder_ passes from worker to worker without a lock.
 */
#include "ui/report_page_opener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "diagnostics/report_page.h"
#include "util/error.h"
#include "util/private_files.h"

namespace ostrel {

namespace {

constexpr const char* kFolderPrefix = "report-";

}  // namespace

ReportPageOpener::~ReportPageOpener() {
  Join();
}

void ReportPageOpener::Join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::string ReportPageOpener::PageFolder(std::string& problem) {
  // A failure leaves page_folder_ empty, so the next report tries again; after a success the old
  // folders are not swept again and later pages share this one.
  if (page_folder_.empty()) {
    RemoveOldOwnFolders(temp_folder_, kFolderPrefix);
    std::string folder;
    if (!MakePrivateFolder(temp_folder_, kFolderPrefix, &folder)) {
      problem = "No folder for the page can be made in " + temp_folder_ + ".\n" + SystemReason(errno);
      return {};
    }
    page_folder_ = folder;
  }
  return page_folder_;
}

std::string ReportPageOpener::HandToBrowser(const std::string& page) {
  // xdg-open hands the page on and ends; its status says whether any program could take it. One that is
  // still running after a while has found its browser (some stay until the browser ends).
  const std::optional<int> status = shell_.StartProgramAndWait("xdg-open", {page}, kBrowserWaitMs);
  if (!status || *status == 0) {
    return {};
  }
  if (*status == -1) {
    return "xdg-open could not be started (is the xdg-utils package installed?).";
  }
  return "xdg-open found no program to show it (status " + std::to_string(*status) + ").";
}

bool ReportPageOpener::Start(const std::string& report, Done done) {
  if (busy_.exchange(true)) {
    return false;
  }
  Join();
  thread_ = std::thread([this, report, done = std::move(done)] {
    std::string problem;
    std::string page;
    std::string browser;
    if (const std::string folder = PageFolder(problem); !folder.empty()) {
      page = folder + "/" + std::filesystem::path(DefaultPagePath(report)).filename().string();
      problem = WriteReportPage(report, page);
    }
    // After a failure browser stays empty too, so done must look at problem first.
    if (problem.empty()) {
      browser = HandToBrowser(page);
    }
    // Cleared before the post, so done can start the next report at once; Start's Join covers a
    // thread still finishing.
    busy_.store(false);
    QMetaObject::invokeMethod(
        &receiver_, [done, problem, page, browser] { done(problem, page, browser); }, Qt::QueuedConnection);
  });
  return true;
}

}  // namespace ostrel
