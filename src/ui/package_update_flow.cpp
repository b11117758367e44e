#include "ui/package_update_flow.h"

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
  if (thread_.Running()) {
    return false;
  }
  window_ = &window;
  progress_ = std::make_unique<PostedProgBarView>(window);
  progress_->SetCaption("Velmora Software Package");
  done_ = std::move(done);
  return thread_.Start([this, temp_folder, installed, offered, close_window = std::move(close_window)] {
    PackageUpdate update(prompts_, shell_, *progress_, software_, [this, close_window](int result) {
      thread_.Post([close_window, result] { close_window(result); });
    });
    update.SetTempFolder(temp_folder);
    update.SetVersions(installed, offered);
    update.UpdateSoftwarePackage();
    return [this, outcome = update.outcome()] { Finished(outcome); };
  });
}

void PackageUpdateFlow::Cancel() {
  if (thread_.Running() && window_ != nullptr) {
    window_->cancel_requested() = true;
  }
}

void PackageUpdateFlow::Finished(const std::string& outcome) {
  if (Done done = std::move(done_)) {
    done(outcome);
  }
}

void PackageUpdateFlow::WaitUntilEnded() {
  thread_.WaitUntilEnded();
}

}  // namespace ostrel
