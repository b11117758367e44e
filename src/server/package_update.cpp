#include "server/package_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "inventory/version.h"
#include "platform/settings.h"
#include "server/installer_signature.h"
#include "server/package_items.h"
#include "util/error.h"
#include "util/firmware_statement.h"
#include "util/private_files.h"
#include "util/running_log.h"

namespace ostrel {
namespace {

constexpr const char* kErrorTitle = "Error";
constexpr const char* kDownloadError = "Error on downloading Velmora Software Package";
constexpr const char* kAskingForTheList = "Asking the update server for its list of software\u2026";
constexpr const char* kInstallerLog = "installer.log";

}  // namespace

PackageUpdate::PackageUpdate(Prompts& prompts, Shell& shell, ProgressWindow& progress,
                             SoftwareItemList& software, std::function<void(int result)> close_window)
    : prompts_(prompts),
      shell_(shell),
      progress_(progress),
      software_(software),
      close_window_(std::move(close_window)) {}

bool PackageUpdate::UpdateSoftwarePackage() {
  // The versions, installed → offered, on a line of their own.
  const std::string versions =
      installed_.empty() || offered_.empty() ? "" : "\n" + InstalledToOffered(installed_, offered_);
  if (prompts_.MessageBox(
          "Question",
          "Do you want to install latest Velmora Software Package. Currently installed drivers "
          "and API will be uninstalled." +
              versions,
          PromptIcon::kQuestion, PromptButtons::kYesNo) != PromptAnswer::kYes) {
    outcome_ = "The package update was declined; nothing was downloaded.";
    return false;
  }
  if (!FoldersAreSafe()) {
    outcome_ = "The package update did not start: the download folder is not safe (see the log).";
    prompts_.MessageBox(kErrorTitle, kDownloadError, PromptIcon::kError, PromptButtons::kOk);
    return false;
  }
  // Installers of earlier runs that were refused (kept for inspection) or started go after a day.
  RemoveOldOwnFolders(temp_folder_, "ostrel-package-");
  // A folder of this run alone: nobody else can put a file of theirs where the installer is looked for.
  std::string folder_path;
  const UniqueFd folder = MakePrivateFolder(temp_folder_, "ostrel-package-", &folder_path);
  const std::string installer = folder_path + "/" + kPackageReleaseItem + ".run";
  try {
    if (!folder) {
      throw Error("Cannot create a download folder in " + temp_folder_);
    }
    DownloadPackage(installer);
  } catch (const Error& error) {
    Log("Exception %s\n", error.what());
    const bool cancelled = progress_.CancelFlag() != nullptr && progress_.CancelFlag()->load();
    outcome_ = cancelled ? "The package download was cancelled."
                         : std::string("The package could not be downloaded.\n") + error.what();
    // A download the user stopped is no error to be told about (the window may be closing for it).
    if (!cancelled) {
      prompts_.MessageBox(kErrorTitle, kDownloadError, PromptIcon::kError, PromptButtons::kOk);
    }
    return false;
  }
  if (prompts_.MessageBox("Question", "Ostrel must be closed to continue with installation",
                          PromptIcon::kQuestion, PromptButtons::kYesNo) != PromptAnswer::kYes) {
    outcome_ = "The installer was downloaded to " + installer + "; it was not started.";
    return true;
  }
  // An installer that cannot prove its publisher, or that cannot be started, stays for inspection.
  const UniqueFd genuine = OpenGenuineInstaller(folder.get(), installer);
  // What the installer says stays beside it once this window is gone.
  const std::string log_path = folder_path + "/" + kInstallerLog;
  UniqueFd log;
  if (genuine) {
    log = UniqueFd(
        openat(folder.get(), kInstallerLog, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  if (genuine && !log) {
    Log("The installer's output goes to standard output: %s cannot be created\n", log_path.c_str());
  }
  if (!genuine || !shell_.StartProgramFile(genuine.get(), installer, {}, log.get())) {
    outcome_ = "The installer " + installer +
               " was not started: its signature could not be checked or it "
               "could not run (see the log).";
    prompts_.MessageBox(kErrorTitle, kDownloadError, PromptIcon::kError, PromptButtons::kOk);
    return false;
  }
  outcome_ = "The installer " + installer + " was started; Ostrel closes for it.";
  if (log) {
    outcome_ += "\nIts output goes to " + log_path + ".";
  }
  Log("%s\n", outcome_.c_str());  // the window that would show it closes
  close_window_(0);
  return true;
}

bool PackageUpdate::FoldersAreSafe() {
  // An empty text means no problem was found; the reason is only logged, as the caller shows a
  // general message.
  if (const std::string problem = RootDownloadFolderProblem(temp_folder_); !problem.empty()) {
    Log("Installer not started: %s\n", problem.c_str());
    return false;
  }
  return true;
}

void PackageUpdate::DownloadPackage(const std::string& target) {
  item_name_ = "Velmora Software Package";
  progress_.SetPosition(0);
  progress_.Show(false);
  progress_.ShowButton(true, "Cancel");
  try {
    // The list goes beside the installer, in this update's own folder.
    software_.SetWorkFolder(std::filesystem::path(target).parent_path().string());
    // A slow server's list can take a while: the window says what it waits for.
    progress_.SetStatusText(kAskingForTheList);
    progress_.DispatchMessages();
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

// At 42 percent the status reads "Downloading Velmora Software Package - 42%". Messages are
// dispatched last, with the new text and position already set.
void PackageUpdate::OnProgress(int percent) {
  const FixedText<300> status(Format("Downloading %s - %d%%", item_name_.c_str(), percent));
  progress_.SetStatusText(status.str());
  progress_.SetPosition(percent);
  progress_.DispatchMessages();
}

UniqueFd PackageUpdate::OpenGenuineInstaller(int folder, const std::string& installer) {
  const std::string name = std::filesystem::path(installer).filename().string();
  const std::string signature = installer + ".sig";
  std::string offered_name;
  std::string offered_version;
  try {
    Software_Item* item = software_.FindItem(kPackageReleaseItem);
    if (item == nullptr) {
      throw Error("Item not found in list");
    }
    offered_name = DownloadFileName(item->GetInfo(kInfoDownloadUrl));
    offered_version = item->GetInfo(kInfoVersion);
    const std::string url = item->GetInfo(kInfoDownloadUrl) + ".sig";
    HTTP_Downloader worker(software_.settings());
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
    return UniqueFd();
  }
  // Both files are opened in the private folder, never through a link, and checked as they are open: the
  // file that is started is the one whose bytes were verified.
  UniqueFd file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const UniqueFd signature_file(openat(folder, (name + ".sig").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    Log("Installer not started: cannot read %s\n", installer.c_str());
    return UniqueFd();
  }
  // The signature binds the installer to the release the signed list offers: its file name, version and
  // bytes.
  const std::optional<std::string> digest = Sha256Hex(file.get());
  std::string why = "cannot read " + installer;
  if (!digest ||
      !VerifySignedText(InstallerStatement(offered_name, offered_version, *digest), installer,
                        signature_file.get(), signature, software_.settings().publisher_key, &why)) {
    Log("Installer not started: %s\n", why.c_str());
    Log("It is not the installer the software list offers: %s, version %s\n", offered_name.c_str(),
        offered_version.c_str());
    return UniqueFd();
  }
  // Downloads are written without the execute right; only a verified installer gets it.
  if (fchmod(file.get(), 0700) != 0) {
    Log("Installer not started: cannot make %s executable\n", installer.c_str());
    return UniqueFd();
  }
  return file;
}

}  // namespace ostrel
