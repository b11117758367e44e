/*
 * Drives the hardware-information library through one fixed sequence: load, initialise, optionally
 * create the report, shut down, release. ScanToXML and InstallDriver differ only in whether the
 * report is created, and both signal failure by throwing Error. ScanBuses holds the hardware mutex
 * over both the scan and the opening of the report, and turns failures into internal issues; the
 * other two functions take no lock themselves.
 */
#include "diagnostics/hardware_scan.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "inventory/issue_ids.h"
#include "inventory/ve_cam_controller.h"
#include "platform/hardware_info.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

constexpr int kInitFlags = 0x3F80;
constexpr int kReportKind = 4;
// The report as the log names it, seen from tools/ where the library lives; the library is handed the same
// file by its absolute path, so that no thread has to change the process's folder (which every other thread
// shares) for the call.
constexpr const char* kReportPath = "../temp/hw_arch.xml";
// Joined directly onto the working folder, hence the leading slash; it must name the same file as
// kReportPath, which is only logged.
constexpr const char* kReportInWorkingFolder = "/temp/hw_arch.xml";

// One library run: the library loaded from tools/ of the working folder, called, and released.
class HwInfoSession {
 public:
  HwInfoSession(HardwareInfoLoader& loader, std::string work_folder)
      : loader_(loader), work_folder_(std::move(work_folder)) {}

  bool Run(bool write_report, const char* folder_error) {
    const std::string tools_folder = work_folder_ + "/tools";
    struct stat tools {};
    // Tested before anything is loaded, so this error leaves nothing to release. stat follows
    // links, so a link to a folder is accepted.
    if (stat(tools_folder.c_str(), &tools) != 0 || !S_ISDIR(tools.st_mode)) {
      throw Error(folder_error);
    }
    try {
      Log("LoadLibrary %s\n", loader_.FileName().c_str());
      module_ = loader_.Load(tools_folder);
      if (!module_) {
        throw Error("Error loading HWiNFO32.dll DLL\n");
      }
      const std::string missing = module_->MissingEntryPoint();
      // A library without HWi32_CreateReport is good enough for InstallDriver, which never calls
      // it; any other missing entry point fails both uses.
      if (!missing.empty() && (write_report || missing != "HWi32_CreateReport")) {
        throw Error(Format("Error loading HWiNFO32.dll DLL: entry point %s is missing\n", missing.c_str()));
      }
      Log("HWi32_Init\n");
      Check("HWi32_Init", module_->Init(kInitFlags));
      if (write_report) {
        Log("HWi32_CreateReport %s\n", kReportPath);
        const std::string report = work_folder_ + kReportInWorkingFolder;
        // An older report is deleted first, so that a failed scan does not leave it behind to be
        // taken for the new one. The result is ignored because there may be no file yet.
        std::remove(report.c_str());
        Check("HWi32_CreateReport", module_->CreateReport(kReportKind, report.c_str()));
      }
      Log("HWi32_DeInit\n");
      Check("HWi32_DeInit", module_->DeInit());
    } catch (const Error&) {
      // Releases the library before the error reaches the caller, then passes the same error on.
      module_.reset();
      throw;
    }
    module_.reset();
    return true;
  }

 private:
  // Zero means success. A code of 5 from HWi32_Init throws "Error on calling HWi32_Init,
  // errorcode:5".
  static void Check(const char* entry_point, int code) {
    if (code != 0) {
      throw Error(Format("Error on calling %s, errorcode:%d\n", entry_point, code));
    }
  }

  HardwareInfoLoader& loader_;
  const std::string work_folder_;
  std::unique_ptr<HardwareInfoModule> module_;
};

}  // namespace

bool ScanToXML(HardwareInfoLoader& loader, const std::string& work_folder) {
  return HwInfoSession(loader, work_folder).Run(true, "ScanToXML error on change dir to tools");
}

bool InstallDriver(HardwareInfoLoader& loader, const std::string& work_folder) {
  return HwInfoSession(loader, work_folder).Run(false, "InstallDriver error on change dir to tools");
}

bool ScanBuses(veCam_Controller& controller) {
  const MutexLock lock(controller.hardware_mutex);
  try {
    ScanToXML(*controller.ports().hardware_info, controller.work_folder());
  } catch (const Error& error) {
    // The Error's text becomes the issue's details. The report is not opened after a failed scan.
    controller.issues.NewInternalIssue(issue_id::kHardwareScanFailed, kIssueWarning, "", "", error.what());
    return false;
  }
  if (!controller.hardware_tree.OpenHwReport()) {
    controller.issues.NewInternalIssue(issue_id::kHardwareReportUnreadable, kIssueWarning, "", "", "");
    return false;
  }
  return true;
}

}  // namespace ostrel
