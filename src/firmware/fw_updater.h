#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "firmware/firmware_file.h"

namespace ostrel {

// The operations of FirmwareOperation, and of an update job.
enum FirmwareOperationKind : int {
  kOperationVerify = 1,
  kOperationProgram = 2,
  kOperationEmergency = 3,  // load the image into RAM and start it (a camera in its boot loader)
  kOperationDump = 4,       // read the region into the file
};

// The common interface of the firmware updaters (direct USB3, and through the camera library). The caller
// creates one, fills its fields, selects the camera and calls one operation. An operation that returns has
// done its work; every failure is thrown as an Error text.
class FW_Updater {
 public:
  using ProgressCallback = std::function<void(int percent, std::uint32_t user_value)>;
  // What a long step that shows little progress is doing and about how long it takes.
  using StatusCallback = std::function<void(const std::string& text)>;

  virtual ~FW_Updater() = default;

  std::string file_name;
  std::int32_t firmware_kind = 0;
  bool is_protected = true;
  bool hex = false;
  bool serial_text = false;
  std::int32_t camera_type = 0;
  ProgressCallback progress;
  StatusCallback step_status;
  // A wait of about this many milliseconds begins, with nothing to report until it ends.
  std::function<void(std::uint32_t ms)> wait_started;
  std::uint32_t user_value = 0;
  std::uint32_t access_key = 0;
  ScrambleKey scramble_key;  // of protected files, from the settings the updater was made with
  std::uint32_t fw_start = 0;
  std::uint32_t fw_stop = 0;

  virtual void SelectCameraByPath(const std::string& path) = 0;
  virtual void SelectCameraBySN(const std::string& serial) = 0;
  virtual void SelectCameraByLocation(const std::string& location) = 0;
  // The component's current version, at most capacity - 1 characters.
  virtual std::string GetCurrentFirmwareVersion(std::size_t capacity) = 0;
  virtual void UpdateFirmware() = 0;
  virtual void VerifyFirmware() = 0;
  virtual void EmergencyBoot() = 0;
  virtual void ResetCamera() = 0;
  virtual void DumpFlash() = 0;
  virtual std::string GetCameraModel(std::size_t capacity) = 0;
  // The model name of the selected camera, as the camera library gives it; the direct updater writes the
  // versions its controller reports in the digits of the model's family.
  virtual void SetCameraModel(const std::string& /*model*/) {}
};

}  // namespace ostrel
