#include "server/package_update.h"

#include <filesystem>

#include "platform/settings.h"
#include "server/installer_signature.h"
#include "server/package_items.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {
namespace {

constexpr const char* kErrorTitle = "Error";
constexpr const char* kDownloadError = "Error on downloading Velmora Software Package";

}  // namespace

PackageUpdate::PackageUpdate(Prompts& prompts, Shell& shell, ProgressWindow& progress,
                             SoftwareItemList& software, std::function<void(int result)> close_window)
    : prompts_(prompts),
      shell_(shell),
      progress_(progress),
      software_(software),
      close_window_(std::move(close_window)) {}

bool PackageUpdate::UpdateSoftwarePackage() {
  if (prompts_.MessageBox(
          "Question",
          "Do you want to install latest Velmora Software Package. Currently installed drivers "
          "and API will be uninstalled.",
          PromptIcon::kQuestion, PromptButtons::kYesNo) != PromptAnswer::kYes) {
    return false;
  }
  const std::string installer = temp_folder_ + "/" + kPackageReleaseItem + ".run";
  try {
    DownloadPackage(installer);
  } catch (const Error& error) {
    Log("Exception %s\n", error.what());
    prompts_.MessageBox(kErrorTitle, kDownloadError, PromptIcon::kError, PromptButtons::kOk);
    return false;
  }
  if (prompts_.MessageBox("Question", "Ostrel must be closed to continue with installation",
                          PromptIcon::kQuestion, PromptButtons::kYesNo) != PromptAnswer::kYes) {
    return true;
  }
  // An installer that cannot prove its publisher, or that cannot be started, stays in temp/ for inspection.
  if (!InstallerIsGenuine(installer) || !shell_.StartProgram(installer, {})) {
    prompts_.MessageBox(kErrorTitle, kDownloadError, PromptIcon::kError, PromptButtons::kOk);
    return false;
  }
  close_window_(0);
  return true;
}

void PackageUpdate::DownloadPackage(const std::string& target) {
  item_name_ = "Velmora Software Package";
  progress_.SetPosition(0);
  progress_.Show(false);
  progress_.ShowButton(true, "Cancel");
  try {
    software_.SetWorkFolder(temp_folder_);
    software_.LoadSoftwareData();
    Software_Item* item = software_.FindItem(kPackageReleaseItem);
    if (item == nullptr) {
      throw Error("Item not found in list");
    }
    item->SetProgressCallback([this](int percent, void*) { OnProgress(percent); }, this);
    item->SetCancel(progress_.CancelFlag());
    if (!item->Download(target.c_str())) {
      throw Error("Error downloading item");
    }
  } catch (const Error&) {
    progress_.Hide();
    throw;
  }
  progress_.Hide();
}

void PackageUpdate::OnProgress(int percent) {
  const FixedText<300> status(Format("Downloading %s - %d%%", item_name_.c_str(), percent));
  progress_.SetStatusText(status.str());
  progress_.SetPosition(percent);
  progress_.DispatchMessages();
}

bool PackageUpdate::InstallerIsGenuine(const std::string& installer) {
  const std::string signature = installer + ".sig";
  try {
    Software_Item* item = software_.FindItem(kPackageReleaseItem);
    if (item == nullptr) {
      throw Error("Item not found in list");
    }
    const std::string url = item->GetInfo(kInfoDownloadUrl) + ".sig";
    HTTP_Downloader worker;
    software_.proxy().ApplyTo(worker);
    worker.SetURL(url.c_str());
    worker.SetTargetFile(signature);
    worker.SetMaxBytes(kMaxSignatureBytes);
    worker.Download();
    if (!worker.Succeeded()) {
      throw Error("No signature at " + url + " (" + worker.FailureReason() + ")");
    }
  } catch (const Error& error) {
    Log("Installer not started: %s\n", error.what());
    return false;
  }
  std::string why;
  if (!VerifyDetachedSignature(installer, signature, GetSetting(settings::kPublisherKey), &why)) {
    Log("Installer not started: %s\n", why.c_str());
    return false;
  }
  // Downloads are written without the execute right; only a verified installer gets it.
  std::error_code error;
  std::filesystem::permissions(installer, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add, error);
  return !error;
}

}  // namespace ostrel
