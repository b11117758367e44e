/*
 * Carries one firmware update of the selected camera from the download to the closing reset or
 * reconnect request. RunFirmwareUpdate takes the camera once, then runs Download (unless offline),
 * Program and Finish in that order; Download and Program report failure by throwing Error, which
 * becomes the failed flag given to Finish. Download fills a private folder in which Program later
 * finds the images, and Program hands each job to the USB or the API updater by the camera's
 * programming way. The steps share the chosen camera, that folder and the note that a download was
 * cancelled.
 */
#include "update/update_sequence.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "firmware/firmware_file.h"
#include "firmware/fw_updater_fapi.h"
#include "firmware/fw_updater_usb30.h"
#include "inventory/camera_family.h"
#include "inventory/issue_ids.h"
#include "inventory/property_names.h"
#include "platform/settings.h"
#include "server/prod_data_access.h"
#include "util/error.h"
#include "util/fixed_text.h"
#include "util/program_version.h"
#include "util/running_log.h"

namespace ostrel {
namespace {

// A job with this path has nothing downloaded for it, gets no folder put before it, and has no
// file deleted after programming.
constexpr const char* kUndefinedFile = "(undef)";
// Slept before the reset, and again once its result is shown, before the window is hidden or gets
// its Close button.
constexpr std::uint32_t kResetPauseMs = 500;
// How often an updated camera that must be reconnected is asked for before the wait ends: a person has
// long unplugged it by then, and a run whose boxes answer themselves must not wait for ever.
constexpr int kDisconnectRounds = 20;

// Texts of the sequence's failures: at most 200 characters.
std::string Text200(const std::string& text) {
  return FixedText<201>(text).str();
}

}  // namespace

FirmwareUpdateSequence::FirmwareUpdateSequence(veCam_Controller& controller, Prompts& prompts,
                                               UpdateWindow& window, const JobList& jobs,
                                               const SequenceOptions& options)
    : controller_(controller), prompts_(prompts), window_(window), jobs_(jobs), options_(options) {}

void FirmwareUpdateSequence::Status(const std::string& text) {
  window_.Progress().SetStatusText(text);
}

void FirmwareUpdateSequence::Dispatch() {
  window_.Progress().DispatchMessages();
}

void FirmwareUpdateSequence::Sleep(std::uint32_t ms) {
  controller_.ports().clock->SleepMs(ms);
}

// Empty means that the command line names no file for this kind; the callers then fall back on the
// job's own file.
std::string FirmwareUpdateSequence::CommandLineFile(int kind) const {
  return options_.files != nullptr ? options_.files->GetFW_File(kind) : std::string();
}

// Runs one job's step and puts the job's description before the text of an Error it throws, as in
// "Error on updating firmware CPU1 : ...". The new text is cut to 200 characters, so a long reason
// loses its end. The Error is thrown on, because Program's caller, or its flash repair, decides
// what a failure means.
template <typename Step>
bool FirmwareUpdateSequence::Wrapped(const std::string& description, Step step) {
  try {
    return step();
  } catch (const Error& error) {
    const std::string text =
        Text200(Format("Error on updating firmware %s : %s\n", description.c_str(), error.what()));
    Status(text);
    throw Error(text);
  }
}

// Sets up a USB updater for the job, picks the device, checks the file and only then starts the
// operation. camera_ must be set, which RunFirmwareUpdate does before Program. A failure leaves as
// an Error; the only value returned is true.
bool FirmwareUpdateSequence::ProgramJobUsb3(const UpdateJob& job) {
  return Wrapped(job.description, [&] {
    veCam& camera = *camera_;
    // A camera whose lock another program keeps past the wait is held by it: the run ends as for a camera
    // another application has opened.
    FW_Updater_USB30 updater(
        Usb3PortsOf(controller_.ports(), [this] { controller_.CameraLockHeldElsewhere(); }));
    const bool boot_loader = camera.state == kStateBootLoader;
    const CameraFamily* row = camera.Facts().family;
    // The camera family outranks the job: with its flag set the type is 1 whatever the job says.
    // Otherwise the job's type counts, which is 0 for a job built by RunSingleJob.
    updater.camera_type = row != nullptr && row->usb3_camera_type_1 ? 1 : job.camera_type;
    updater.no_signature = options_.no_signature;
    // A limit the job does not set leaves the updater's own value alone; copying the job's default
    // 0 would overwrite it.
    if (job.fw_start_set) {
      updater.fw_start = job.fw_start;
    }
    if (job.fw_stop_set) {
      updater.fw_stop = job.fw_stop;
    }
    updater.file_name = job.file_path;
    updater.camera.bulk_setting = !boot_loader;  // the boot loader has endpoint 0 only
    updater.camera.new_bootloader = job.ccd;
    updater.progress = [this](int percent, std::uint32_t) {
      window_.Progress().SetPosition(percent);
      Dispatch();
    };
    updater.step_status = [this](const std::string& text) {
      Status(text);
      Dispatch();
    };
    updater.wait_started = [this](std::uint32_t ms) { window_.Progress().ExpectWait(ms); };
    updater.firmware_kind = job.kind;
    // The chosen camera's device: by its serial number, else by its device interface path (the record's
    // "instanceId"; "devicePath" holds the hardware report's path once diagnosed). A camera in the boot
    // loader answers neither: it is the boot-loader device where the report found it, never a camera that
    // runs its firmware beside it.
    if (boot_loader) {
      updater.SelectBootLoaderDevice(camera.BrokenDeviceLocation());
    } else {
      // An Error from the serial number search only leads to the search by path; an Error from
      // that second search ends the job.
      try {
        updater.SelectCameraBySN(camera.GetSerialNumber());
      } catch (const Error&) {
        updater.SelectCameraByPath(camera.GetParam(prop::kInstanceId));
      }
    }
    Status(Format("%s firmware %s", job.operation == kOperationVerify ? "Verifying" : "Updating",
                  job.description.c_str()));
    // An Intel HEX file is read as one (never protected: the format has no protected form).
    if (IsIntelHexFile(job.file_path)) {
      updater.hex = true;
      updater.is_protected = false;
      Log("The file %s is read as Intel HEX\n", job.file_path.c_str());
    }
    // Checked before the operation starts, so that a file that does not pass ends the job before
    // programming begins. The hex and protection settings above must be final by now, as they are
    // passed in.
    CheckFile(job.file_path, job.kind, updater.hex, updater.is_protected,
              updater.scramble_key);  // throws the loader's own text
    // The boot loader state outranks the job's operation: such a camera gets the emergency
    // operation even for a verify job.
    if (boot_loader) {
      updater.FirmwareOperation(kOperationEmergency);
    } else if (job.operation == kOperationVerify) {
      updater.VerifyFirmware();
    } else {
      updater.UpdateFirmware();
    }
    updater.camera.CloseCamera();
    return true;
  });
}

// The counterpart of ProgramJobUsb3 for programming way 2. It finds the camera by its serial
// number alone, with no fallback to a path.
bool FirmwareUpdateSequence::ProgramJobApi(const UpdateJob& job) {
  return Wrapped(job.description, [&] {
    if (camera_ == nullptr) {
      throw Error(Format("%s - %s", "No camera selected", job.description.c_str()));
    }
    const std::string serial = camera_->GetParamCut(prop::kSerialNumber, 512);
    const std::string family = camera_->GetParamCut(prop::kCameraFamily, 512);
    Status(Format("%s firmware %s", job.operation == kOperationVerify ? "Verifying" : "Updating",
                  job.description.c_str()));
    Dispatch();
    FW_Updater_FAPI updater(*controller_.ports().camera, *controller_.ports().settings);
    updater.file_name = job.file_path;
    updater.access_key = controller_.ports().settings->Hex32(settings::kFfsAccessKey);
    updater.SelectCameraBySN(serial);  // kept to 260 characters by the updater
    updater.progress = [this](int percent, std::uint32_t) {
      window_.Progress().SetPosition(percent);
      Dispatch();
    };
    if (job.fw_start_set) {
      updater.fw_start = job.fw_start;
    }
    if (job.fw_stop_set) {
      updater.fw_stop = job.fw_stop;
    }
    // Only this one kind can be programmed through the API; any other ends here, before its file
    // is checked.
    if (job.kind != FW_FPGA2) {
      throw Error(Format("%s - %s", "Unsupported fw_update_type", job.description.c_str()));
    }
    updater.firmware_kind = FW_FPGA2;
    CheckFile(job.file_path, job.kind, false, updater.is_protected,
              updater.scramble_key);  // throws the loader's own text
    const bool verify = job.operation == kOperationVerify;
    Status(Format(verify ? "Veryfining %s firmware" : "Updating %s firmware", family.c_str()));
    Dispatch();
    updater.FirmwareOperation(verify ? kOperationVerify : kOperationProgram);
    return true;
  });
}

// Runs a job that is not in the list, over USB whatever the camera's programming way. Fields not
// given keep their defaults: camera type 0, no address limits, ccd false.
bool FirmwareUpdateSequence::RunSingleJob(int operation, int kind, const std::string& file,
                                          const std::string& description) {
  UpdateJob job;
  job.operation = operation;
  job.kind = kind;
  job.file_path = file;
  job.description = description;
  return ProgramJobUsb3(job);
}

// Fetches the images of the queued program jobs into a new private folder. The first image that
// fails ends the whole update by an Error, before Program has written anything.
void FirmwareUpdateSequence::Download(const std::string& family, const std::string& serial,
                                      const std::string& unique_id) {
  window_.SetProgressCaption("Firmware update downloading...");
  Status(Format("Downloading %s Firmware...", family.c_str()));
  // Downloads can be cancelled; the button goes again before anything is written into the camera.
  window_.Progress().ShowButton(true, "Cancel");
  const std::string temp = controller_.WorkPath("temp");
  // The check comes first, because the removal and the new folder below both work inside temp.
  if (const std::string problem = RootDownloadFolderProblem(temp); !problem.empty()) {
    throw Error("Firmware download folder is not safe\n" + problem);
  }
  RemoveOldOwnFolders(temp, "ostrel-firmware-");  // left by a run that did not end
  downloads_ = std::make_unique<ScopedPrivateFolder>(temp, "ostrel-firmware-");
  if (!downloads_->ok()) {
    throw Error("Cannot create a download folder in temp");
  }
  Prod_Data_Access data(DownloadSettings::Of(*controller_.ports().settings));
  // The same flag is read again after a failed download, to tell a cancel from a failure.
  data.SetCancel(window_.Progress().CancelFlag());
  if (options_.proxy_used) {
    data.SetProxy(options_.proxy.server.c_str(), options_.proxy.user.c_str(),
                  options_.proxy.password.c_str());
  }
  // The folder is given in two forms: its full path, and the short "temp/" form with only the
  // folder's own name.
  data.SetWorkFolder(downloads_->path(),
                     "temp/" + std::filesystem::path(downloads_->path()).filename().string());
  if (!data.GetVersionDataFromServer()) {
    throw Error("GetVersionDataFromServer error");
  }
  // The serial number, the id and the client name must be set before GetCurrentProductNode, which
  // looks for this camera's product in the data fetched above.
  data.SetCameraSN(serial.c_str());
  if (!unique_id.empty()) {
    data.SetSid(unique_id);
  }
  data.SetClient((std::string("Ostrel") + kProgramVersion).c_str());
  if (!data.GetCurrentProductNode()) {
    throw Error("Product with this serial was not found in server data");
  }
  for (const UpdateJob& job : jobs_.jobs()) {
    // No image is needed from the server when the command line names a file, nor for a job that
    // does not program, since Program passes over it too.
    if (!CommandLineFile(job.kind).empty() || job.operation != kOperationProgram) {
      continue;
    }
    Dispatch();
    // Reported and passed over, not thrown: a job added by its kind alone has no file, and the
    // other images must still be fetched.
    if (job.file_path.empty() || job.description.empty()) {
      const std::string text = Format("ERROR: bad FW definition for %s...", family.c_str());
      Status(text);
      Log("%s\n", text.c_str());
      continue;
    }
    if (job.file_path == kUndefinedFile) {
      continue;
    }
    const std::string text = Format("Downloading %s Firmware %s...", family.c_str(), job.description.c_str());
    Status(text);
    Log("\n%s\n", text.c_str());
    data.SetFirmwarePrefix(job.pub_file.c_str());
    data.SetFirmwareDescription(job.description);
    if (!data.DownloadFirmware(Downloaded(job.file_path))) {
      const std::atomic<bool>* cancel = window_.Progress().CancelFlag();
      // A cancelled download also comes back as false. The flag is noted here so that the status
      // text and the caption can speak of a cancel; a window without a flag counts as not
      // cancelled.
      download_cancelled_ = cancel != nullptr && cancel->load();
      // The reason goes on a line of its own after the failure's text.
      throw Error(Text200(Format("Firmware %s download error", job.description.c_str())) +
                  (data.download_failure().empty() ? "" : "\n" + data.download_failure()));
    }
  }
  window_.Progress().ShowButton(false, "Stop");
}

// Gives the one path that Download writes to and Program reads from, so both must go through it.
// Only the file name is kept: "temp/cpu.bin" becomes "cpu.bin" inside the private folder.
std::string FirmwareUpdateSequence::Downloaded(const std::string& file_path) const {
  if (file_path == kUndefinedFile) {
    return file_path;
  }
  if (!downloads_) {
    return controller_.WorkPath(file_path);  // offline: the images were put into temp/ by hand
  }
  return downloads_->path() + "/" + std::filesystem::path(file_path).filename().string();
}

// Does the boot loader repair first, then the flash repair, then the queued jobs in their order.
// An Error ends it at once, except one from the verify that opens the flash repair; jobs done
// before it stay written.
void FirmwareUpdateSequence::Program(veCam& camera) {
  window_.SetProgressCaption("Firmware programming...");
  const std::vector<UpdateJob>& jobs = jobs_.jobs();
  const bool emergency = camera.state == kStateBootLoader && camera.GetProgrammingWay() == 1;
  if (emergency) {
    if (jobs.empty()) {
      throw Error("CPU1 Emergency firmware update is not defined for this camera");
    }
    // The first queued job supplies the emergency image, so the order of the list matters here. A
    // file named on the command line for FW_CPU1 replaces it.
    std::string file = Downloaded(jobs.front().file_path);
    if (const std::string named = CommandLineFile(FW_CPU1); !named.empty()) {
      file = named;
    }
    Log("Firmware CPU is using file %s\n", file.c_str());
    std::string description = "CPU1";
    if (controller_.issues.HasIssue(issue_id::kInvalidFirmware, "")) {
      window_.SetProgressCaption("Firmware emergency update phase1.");
      description = "CPU1-emerg";
    }
    RunSingleJob(kOperationProgram, FW_CPU1, file, description);
  }
  if (camera.state == kStateFlashProblem) {
    // The verify serves as the test: only when it throws is the repair programmed. An Error from
    // the repair itself goes on to the caller.
    try {
      RunSingleJob(kOperationVerify, FW_FFS_REPAIR, "", "");
    } catch (const Error&) {
      RunSingleJob(kOperationProgram, FW_FFS_REPAIR, "", "");
    }
  }
  // A repair counts as work, so a flash repair with an empty job list does not end in the error at
  // the bottom.
  bool worked = emergency || camera.state == kStateFlashProblem;
  // A copy, because file_path is rewritten below; the queued job keeps its own path.
  for (UpdateJob job : jobs) {
    // This kind was already written above as the emergency image.
    if (job.kind == FW_CPU1 && emergency) {
      continue;
    }
    const std::string named = CommandLineFile(job.kind);
    // The texts name the file as the user gave it, or as the job names it ("temp/…"); it is reached by its
    // full path.
    const std::string shown = !named.empty() ? named : job.file_path;
    job.file_path = !named.empty() ? named : Downloaded(job.file_path);
    if (job.operation != kOperationProgram) {
      continue;
    }
    Dispatch();
    worked = true;
    if (job.kind == FW_U3VMOD) {
      // The new setting travels in the file argument: mode 1, USB3 Vision, passes "1" and mode 2,
      // the maker's protocol, passes "0". Mode 0 means that no switch was chosen, and throws.
      const std::int32_t mode = window_.ProtocolSwitchMode();
      if (mode != 1 && mode != 2) {
        throw Error("Invalid protocol selected for FW_TYPE_SET_U3V_MODE");
      }
      Log("\nUpdating U3V flag\n");
      RunSingleJob(kOperationProgram, FW_U3VMOD, mode == 1 ? "1" : "0", "U3V Mode");
    } else {
      Log("\nUpdating camera firmware %s from file %s\n", job.description.c_str(), shown.c_str());
      // Way 1 goes over USB and way 2 through the camera API.
      const int way = camera.GetProgrammingWay();
      if (way == 1) {
        ProgramJobUsb3(job);
      } else if (way == 2) {
        ProgramJobApi(job);
      } else {
        throw Error("FW_Operation is not supported for this device because ProgrammingWay is not supported");
      }
    }
    // The downloaded image goes; a file named on the command line stays.
    if (named.empty() && job.file_path != kUndefinedFile) {
      std::remove(job.file_path.c_str());
    }
  }
  // Nothing to program is no update: the camera is neither reset nor said to be updated.
  if (!worked) {
    throw Error("There is no firmware to program for this camera");
  }
}

// Shows the outcome and brings the camera back in the way its family needs. It returns false only
// for a failed update: a reset that fails, or a camera that stays listed, still counts as updated.
bool FirmwareUpdateSequence::Finish(bool failed, veCam& camera, const CameraFamily* family,
                                    const std::string& device_path) {
  ProgressWindow& progress = window_.Progress();
  progress.SetButtonText("Close");
  if (failed) {
    window_.SetProgressCaption(download_cancelled_ ? "Firmware update cancelled."
                                                   : "Firmware programming failed.");
    progress.ShowButton(true, "Close");
    return false;
  }
  // The first emergency phase ends here without a reset. The progress window stays open with no
  // button, since the second phase is started later, at the end of a scan cycle.
  if (camera.state == kStateBootLoader && controller_.issues.HasIssue(issue_id::kInvalidFirmware, "")) {
    Status("Emergency update phase1 OK. Wait for phase2.");
    progress.ShowButton(false, "Close");
    return true;
  }
  Status("Updated OK. Reconnecting camera.");
  Dispatch();
  // A camera with no family row is treated as needing nothing more: the window is just hidden.
  const AfterUpdate after = family != nullptr ? family->after_update : AfterUpdate::kNone;
  if (after == AfterUpdate::kReset) {
    Sleep(kResetPauseMs);
    if (controller_.ResetCamera(&camera)) {
      Status("Updated OK. Reset ok");
      Dispatch();
      Sleep(kResetPauseMs);
      progress.Hide();
    } else {
      Status("Updated OK. Reconnect camera.");
      Dispatch();
      Sleep(kResetPauseMs);
      progress.ShowButton(true, "Close");
    }
    // Done whether or not the reset worked, because the parameters were read before the update.
    // The change is announced last, once the record is in its final state.
    camera.ClearParams();
    camera.state = kStateFree;
    controller_.MarkCamerasChanged();
  } else if (after == AfterUpdate::kPowerCycle) {
    progress.Hide();
    prompts_.MessageBox(
        "Firmware Update",
        "Firmware updated successfully. Please cycle power on the camera and restart the computer to "
        "apply the firmware update.",
        PromptIcon::kWarning, PromptButtons::kOk);
  } else if (after == AfterUpdate::kReconnect) {
    progress.Hide();
    // Rounds 0 to 19 each ask for the disconnect, and round 20 gives the last message instead: at
    // most 20 requests and 21 looks at the list. Both ways out turn the scan check on.
    for (int round = 0;; ++round) {
      const std::vector<std::string> listed = window_.ListedDevicePaths();
      if (std::find(listed.begin(), listed.end(), device_path) == listed.end()) {
        window_.SetScanCheckEnabled(true);
        break;
      }
      if (round == kDisconnectRounds) {
        prompts_.MessageBox("Firmware Update",
                            "The camera is still listed. Disconnect it and connect it again to use the new "
                            "firmware.",
                            PromptIcon::kWarning, PromptButtons::kOk);
        window_.SetScanCheckEnabled(true);
        break;
      }
      prompts_.MessageBox(
          "Firmware Update",
          "Please disconnect the updated camera and wait until it is cleared from the device list.",
          PromptIcon::kWarning, PromptButtons::kOk);
      // A scan cycle is run right here, so that the next round compares the path with a fresh
      // list. It runs whatever IsScanNeeded returns.
      controller_.IsScanNeeded();
      controller_.RequestScan();
      controller_.RunScanCycle();
      controller_.MarkCamerasChanged();
    }
  } else {
    progress.Hide();
  }
  return true;
}

// Returns false at once when no camera is selected, else what Finish returns. Finish stands
// outside the try block, so an Error thrown there is not turned into a failed update.
bool FirmwareUpdateSequence::RunFirmwareUpdate() {
  camera_ = window_.SelectedCamera();
  if (camera_ == nullptr) {
    return false;
  }
  veCam& camera = *camera_;
  // Read before anything is written: Finish looks for this device path in the list after the
  // camera has been programmed.
  const std::string serial = camera.GetParamCut(prop::kSerialNumber, 20);
  const std::string unique_id = camera.GetParamCut(prop::kUniqueId, 20);
  const std::string device_path = camera.GetParamCut(prop::kDevicePath, 260);
  const std::string family = camera.GetParamCut(prop::kCameraFamily, 20);
  const CameraFamily* profile = camera.Facts().family;
  bool failed = false;
  try {
    // Offline, no private folder is made, and Downloaded then points into temp/ itself.
    if (!options_.offline) {
      Download(family, serial, unique_id);
    }
    Program(camera);
  } catch (const Error& error) {
    const std::string text = Format("Firmware update error %s\n", error.what());
    if (controller_.ports().debug != nullptr) {
      controller_.ports().debug->OutputDebugStringA(text.c_str());
    }
    // A cancel reads as a cancel: nothing was written, and nothing failed.
    Status(download_cancelled_ ? "The download was cancelled; nothing was written to the camera." : text);
    Log("%s", text.c_str());
    // Finish, which runs next, relabels this button "Close".
    window_.Progress().ShowButton(true, "Stop");
    failed = true;
  }
  return Finish(failed, camera, profile, device_path);
}

}  // namespace ostrel
