#pragma once

#include <memory>
#include <string>

#include "firmware/usb3/usb3_device.h"
#include "inventory/firmware_kinds.h"
#include "inventory/ve_cam_controller.h"
#include "platform/proxy.h"
#include "update/update_job.h"
#include "update/update_start.h"
#include "util/private_files.h"

namespace ostrel {

// What the sequence takes from the command line and the window's proxy.
struct SequenceOptions {
  bool offline = false;       // no download: the images are in temp/ or named on the command line
  bool no_signature = false;  // leave the boot image's signature erased (fw_cpu_no_sign)
  const FirmwareKindList* files = nullptr;  // files named on the command line, by kind
  bool proxy_used = false;
  ProxySettings proxy;
};

// The firmware update sequence for the camera chosen by the start: downloads the jobs' images from the
// update server, programs them one by one through the updater of the camera's programming way, and ends
// the way the camera family needs. True only when every job succeeded.
class FirmwareUpdateSequence {
 public:
  FirmwareUpdateSequence(veCam_Controller& controller, Prompts& prompts, UpdateWindow& window,
                         const JobList& jobs, const SequenceOptions& options);

  bool RunFirmwareUpdate();
  bool RunSingleJob(int operation, int kind, const std::string& file, const std::string& description);
  bool ProgramJobUsb3(const UpdateJob& job);
  bool ProgramJobApi(const UpdateJob& job);

 private:
  void Status(const std::string& text);
  void Dispatch();
  void Sleep(std::uint32_t ms);
  std::string CommandLineFile(int kind) const;
  void Download(const std::string& family, const std::string& serial, const std::string& unique_id);
  void Program(veCam& camera);
  // Where a job's image was downloaded: its file in this run's private download folder. Nobody else can
  // change what is there between its signature check and its programming.
  std::string Downloaded(const std::string& file_path) const;
  bool Finish(bool failed, veCam& camera, const CameraFamily* family, const std::string& device_path);
  // Runs one programming step and turns its failure into "Error on updating firmware %s : %s\n".
  template <typename Step>
  bool Wrapped(const std::string& description, Step step);

  veCam_Controller& controller_;
  Prompts& prompts_;
  UpdateWindow& window_;
  const JobList& jobs_;
  SequenceOptions options_;
  veCam* camera_ = nullptr;
  std::unique_ptr<ScopedPrivateFolder> downloads_;
  bool download_cancelled_ = false;  // the user pressed Cancel during a download
};

}  // namespace ostrel
