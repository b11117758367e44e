#pragma once

#include "inventory/cycle_services.h"
#include "server/software_items.h"

namespace ostrel {

class veCam_Controller;

// The program's wiring of the scan cycle to the other subsystems.
class ProgramServices : public CycleServices {
 public:
  // The controller whose issue list and cameras the services work on; set once it exists.
  void Attach(veCam_Controller* controller) { controller_ = controller; }

  bool ScanBuses() override;
  void GetDataFromServer() override;
  void LoadSoftwareData() override;
  void DiagnoseIssues() override;
  void ParseFirmwareDefinitions(veCam& camera) override;
  // The updater through the camera library for "fapi"; the direct USB3 one is not there yet.
  std::unique_ptr<FW_Updater> CreateUpdater(const std::string& type) override;

 private:
  veCam_Controller* controller_ = nullptr;
  SoftwareItemList software_;  // the controller's software list, loaded once per run
};

}  // namespace ostrel
