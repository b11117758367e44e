#include "app/program_services.h"

#include "diagnostics/hardware_scan.h"
#include "firmware/firmware_definitions.h"
#include "inventory/ve_cam_controller.h"

namespace ostrel {

bool ProgramServices::ScanBuses() {
  return ostrel::ScanBuses(*controller_);
}

void ProgramServices::ParseFirmwareDefinitions(veCam& camera) {
  ostrel::ParseFirmwareDefinitions(camera, controller_->issues);
}

}  // namespace ostrel
