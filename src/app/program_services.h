#pragma once

#include "inventory/cycle_services.h"

namespace ostrel {

class veCam_Controller;

// The program's wiring of the scan cycle to the other subsystems.
class ProgramServices : public CycleServices {
 public:
  // The controller whose issue list and cameras the services work on; set once it exists.
  void Attach(veCam_Controller* controller) { controller_ = controller; }

  bool ScanBuses() override;
  void DiagnoseIssues() override;
  void ParseFirmwareDefinitions(veCam& camera) override;

 private:
  veCam_Controller* controller_ = nullptr;
};

}  // namespace ostrel
