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

// The page folders of earlier runs that are a day old: this user's own folders, never through a link.
void RemoveOldPageFolders(const std::string& temp_folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const std::time_t day_ago = std::time(nullptr) - 24 * 60 * 60;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp_folder, error)) {
    struct stat facts {};
    if (entry.path().filename().string().rfind(kFolderPrefix, 0) != 0 ||
        ::lstat(entry.path().c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != geteuid() ||
        facts.st_mtime > day_ago) {
      continue;
    }
    fs::remove_all(entry.path(), error);
  }
}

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
  if (page_folder_.empty()) {
    RemoveOldPageFolders(temp_folder_);
    std::string folder;
    if (!MakePrivateFolder(temp_folder_, kFolderPrefix, &folder)) {
      problem = "No folder for the page can be made in " + temp_folder_ + ".\n" + SystemReason(errno);
      return {};
    }
    page_folder_ = folder;
  }
  return page_folder_;
}

bool ReportPageOpener::Start(const std::string& report, Done done) {
  if (busy_.exchange(true)) {
    return false;
  }
  Join();
  thread_ = std::thread([this, report, done = std::move(done)] {
    std::string problem;
    std::string page;
    if (const std::string folder = PageFolder(problem); !folder.empty()) {
      page = folder + "/" + std::filesystem::path(DefaultPagePath(report)).filename().string();
      problem = WriteReportPage(report, page);
    }
    busy_.store(false);
    QMetaObject::invokeMethod(
        &receiver_, [done, problem, page] { done(problem, page); }, Qt::QueuedConnection);
  });
  return true;
}

}  // namespace ostrel
