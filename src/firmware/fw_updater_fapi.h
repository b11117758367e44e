#pragma once

#include <string>

#include "firmware/fw_updater.h"
#include "firmware/veapiplus.h"
#include "util/fixed_text.h"

namespace ostrel {

// The updater that programs through the camera library: the image is written as a named file of the
// camera's flash file system, read back and compared byte for byte.
class FW_Updater_FAPI : public FW_Updater {
 public:
  enum Selection : int { kFirstCamera = 0, kByIndex = 1, kByPath = 2, kBySerial = 3, kByLocation = 4 };

  // `settings`: the protected files' descrambler.
  FW_Updater_FAPI(CameraLibrary& library, const Settings& settings);

  void SelectCameraByPath(const std::string& path) override;
  void SelectCameraBySN(const std::string& serial) override;
  void SelectCameraByLocation(const std::string& location) override;
  std::string GetCurrentFirmwareVersion(std::size_t capacity) override;
  void UpdateFirmware() override { FirmwareOperation(2); }
  void VerifyFirmware() override { FirmwareOperation(1); }
  void EmergencyBoot() override;
  void ResetCamera() override;
  void DumpFlash() override;
  std::string GetCameraModel(std::size_t capacity) override;
  virtual int GetNumberOfConnectedCameras();
  virtual void SelectCameraByIndex(int index);

  void OpenSelected();
  // 1: verify; 2: write and verify.
  void FirmwareOperation(int operation);
  // The library's percentage mapped onto the phase (write: 0-50, verify: 50-100) for the progress callback.
  void OnApiProgress(int percent);

  // The camera's flash file system name of a firmware kind, or null.
  static const char* FileTypeName(std::int32_t kind);

 private:
  void SetLibraryParam(const char* name, int value, const char* method);
  // Runs an operation on the camera: closes the camera on every way out and turns the library's exceptions
  // into message texts.
  template <typename Operation>
  auto WithCamera(Operation operation) -> decltype(operation());
  std::vector<std::uint8_t> LoadImage();

  CameraLibrary& library_;
  veAPIplus_Camera camera_;
  int selection_ = kFirstCamera;
  int index_ = 0;
  FixedText<261> path_;
  FixedText<261> serial_;
  FixedText<261> location_;
  double scale_ = 1.0;
  double offset_ = 0.0;
};

}  // namespace ostrel
