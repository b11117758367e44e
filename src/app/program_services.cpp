#include "app/program_services.h"

#include "diagnostics/diagnosis.h"
#include "diagnostics/hardware_scan.h"
#include "firmware/firmware_definitions.h"
#include "inventory/ve_cam_controller.h"

namespace ostrel {

bool ProgramServices::ScanBuses() {
  return ostrel::ScanBuses(*controller_);
}

void ProgramServices::DiagnoseIssues() {
  // The software list arrives with the server data; until it is loaded nothing is offered.
  ostrel::DiagnoseIssues(*controller_, SoftwareVersionLookup());
}

void ProgramServices::ParseFirmwareDefinitions(veCam& camera) {
  ostrel::ParseFirmwareDefinitions(camera, controller_->issues);
}

}  // namespace ostrel
