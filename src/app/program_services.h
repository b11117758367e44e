#pragma once

#include <map>
#include <memory>
#include <string>

#include "firmware/fw_updater.h"
#include "firmware/usb3/usb3_session.h"
#include "inventory/cycle_services.h"
#include "server/software_items.h"

namespace ostrel {

class veCam_Controller;

// The program's wiring of the scan cycle to the other subsystems.
class ProgramServices : public CycleServices {
 public:
  // The controller whose issue list and cameras the services work on; set once it exists.
  void Attach(veCam_Controller* controller);

  bool ScanBuses() override;
  void GetDataFromServer() override;
  void LoadSoftwareData() override;
  void DiagnoseIssues() override;
  void ParseFirmwareDefinitions(veCam& camera) override;
  // The direct USB3 updater for "usb3", the one through the camera library for "fapi".
  std::unique_ptr<FW_Updater> CreateUpdater(const std::string& type);
  // The version reading through such an updater, with the camera at this device path selected.
  std::unique_ptr<FirmwareVersionReader> CreateVersionReader(const std::string& type,
                                                             const std::string& device_path,
                                                             const std::string& model) override;
  // The supply readings of the USB3 camera at this device path, through its second microcontroller.
  std::unique_ptr<SupplyMeter> OpenSupplyMeter(const std::string& device_path) override;
  void ResetUsb3Camera(const std::string& serial, bool usb3_camera_type_1) override;
  UsbAccessProblem CheckUsbAccess(const veCam& camera) override;
  void PrepareCameraTurns(const std::vector<std::string>& device_paths) override;
  void ReleaseCameraTurns() override;
  void BeginCameraTurn(const std::string& device_path) override;
  void EndCameraTurn(const std::string& device_path) override;

 private:
  // The updater of that type whose USB3 devices go back to `session` when closed (none: closed).
  std::unique_ptr<FW_Updater> CreateUpdaterIn(const std::string& type, Usb3Session* session);
  // The session of the open turn of this device path; null outside one.
  Usb3Session* TurnOf(const std::string& device_path) const;

  std::unique_ptr<Usb3Session> prepared_;                      // the devices opened for the turns to come
  std::map<std::string, std::unique_ptr<Usb3Session>> turns_;  // the devices of the cameras being read
  veCam_Controller* controller_ = nullptr;
  std::unique_ptr<SoftwareItemList> software_;  // the controller's software list, loaded once per run
};

}  // namespace ostrel
