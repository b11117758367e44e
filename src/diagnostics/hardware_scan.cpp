#include "diagnostics/hardware_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "inventory/ve_cam_controller.h"
#include "platform/debug_output.h"
#include "platform/hardware_info.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

constexpr int kInitFlags = 0x3F80;
constexpr int kReportKind = 4;
// The library runs inside tools/, so the report path steps up to the parent folder first.
constexpr const char* kReportPath = "../temp/hw_arch.xml";

// The holder of one library run: the loaded library and the working folder to go back to.
class HwInfoSession {
 public:
  HwInfoSession(HardwareInfoLoader& loader, DebugOutput* debug)
      : loader_(loader), debug_(debug), original_folder_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~HwInfoSession() {
    if (original_folder_ >= 0) {
      close(original_folder_);
    }
  }
  HwInfoSession(const HwInfoSession&) = delete;
  HwInfoSession& operator=(const HwInfoSession&) = delete;

  bool Run(bool write_report, const char* folder_error) {
    if (chdir("tools") != 0) {
      throw Error(folder_error);
    }
    try {
      Log("LoadLibrary %s\n", loader_.FileName().c_str());
      module_ = loader_.Load();
      if (!module_) {
        throw Error("Error loading HWiNFO32.dll DLL\n");
      }
      const std::string missing = module_->MissingEntryPoint();
      if (!missing.empty() && (write_report || missing != "HWi32_CreateReport")) {
        throw Error(Format("Error loading HWiNFO32.dll DLL: entry point %s is missing\n", missing.c_str()));
      }
      Log("HWi32_Init\n");
      Check("HWi32_Init", module_->Init(kInitFlags));
      if (write_report) {
        Log("HWi32_CreateReport %s\n", kReportPath);
        std::remove(kReportPath);
        Check("HWi32_CreateReport", module_->CreateReport(kReportKind, kReportPath));
      }
      Log("HWi32_DeInit\n");
      Check("HWi32_DeInit", module_->DeInit());
    } catch (const Error&) {
      FreeResources();
      throw;
    }
    FreeResources();
    return true;
  }

 private:
  static void Check(const char* entry_point, int code) {
    if (code != 0) {
      throw Error(Format("Error on calling %s, errorcode:%d\n", entry_point, code));
    }
  }

  // Releases the library and returns to the folder the run started in. (Going back to the saved folder
  // rather than to ".." keeps the program in its folder when tools is a link to another place.)
  void FreeResources() {
    module_.reset();
    if (original_folder_ < 0 || fchdir(original_folder_) != 0) {
      Log("FreeResources ERROR: _chdir() failed");
      if (debug_ != nullptr) {
        debug_->OutputDebugStringA("FreeResources ERROR: _chdir() failed");
      }
    }
  }

  HardwareInfoLoader& loader_;
  DebugOutput* debug_;
  int original_folder_;
  std::unique_ptr<HardwareInfoModule> module_;
};

}  // namespace

bool ScanToXML(HardwareInfoLoader& loader, DebugOutput* debug) {
  return HwInfoSession(loader, debug).Run(true, "ScanToXML error on change dir to tools");
}

bool InstallDriver(HardwareInfoLoader& loader, DebugOutput* debug) {
  return HwInfoSession(loader, debug).Run(false, "InstallDriver error on change dir to tools");
}

bool ScanBuses(veCam_Controller& controller) {
  const std::lock_guard<std::mutex> lock(controller.hardware_mutex);
  try {
    ScanToXML(*controller.ports().hardware_info, controller.ports().debug);
  } catch (const Error& error) {
    controller.issues.NewInternalIssue(2050, kIssueWarning, "", "", error.what());
    return false;
  }
  if (!controller.hardware_tree.OpenHwReport()) {
    controller.issues.NewInternalIssue(2051, kIssueWarning, "", "", "");
    return false;
  }
  return true;
}

}  // namespace ostrel
