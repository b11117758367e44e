#include "ui/package_update_flow.h"

#include <QCoreApplication>

#include "server/package_update.h"

namespace ostrel {

PackageUpdateFlow::PackageUpdateFlow(Prompts& prompts, Shell& shell, SoftwareItemList& software)
    : prompts_(prompts), shell_(shell), software_(software) {}

PackageUpdateFlow::~PackageUpdateFlow() {
  Cancel();
  WaitUntilEnded();
}

bool PackageUpdateFlow::Start(progBar& window, const std::string& temp_folder, const std::string& installed,
                              const std::string& offered, CloseWindow close_window, Done done) {
  if (running_) {
    return false;
  }
  if (thread_.joinable()) {
    thread_.join();  // the previous update's thread, already past its end
  }
  window_ = &window;
  progress_ = std::make_unique<PostedProgBarView>(window);
  progress_->SetCaption("Velmora Software Package");
  done_ = std::move(done);
  running_ = true;
  thread_ = std::thread([this, temp_folder, installed, offered, close_window = std::move(close_window)] {
    PackageUpdate update(prompts_, shell_, *progress_, software_, [this, close_window](int result) {
      QMetaObject::invokeMethod(
          &receiver_, [close_window, result] { close_window(result); }, Qt::QueuedConnection);
    });
    update.SetTempFolder(temp_folder);
    update.SetVersions(installed, offered);
    update.UpdateSoftwarePackage();
    QMetaObject::invokeMethod(
        &receiver_, [this, outcome = update.outcome()] { Finished(outcome); }, Qt::QueuedConnection);
  });
  return true;
}

void PackageUpdateFlow::Cancel() {
  if (running_ && window_ != nullptr) {
    window_->cancel_requested() = true;
  }
}

void PackageUpdateFlow::Finished(const std::string& outcome) {
  if (thread_.joinable()) {
    thread_.join();
  }
  running_ = false;
  if (Done done = std::move(done_)) {
    done(outcome);
  }
}

void PackageUpdateFlow::WaitUntilEnded() {
  while (running_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace ostrel
