#include "app/program_services.h"

#include "firmware/firmware_definitions.h"
#include "inventory/ve_cam_controller.h"

namespace ostrel {

void ProgramServices::ParseFirmwareDefinitions(veCam& camera) {
  ostrel::ParseFirmwareDefinitions(camera, controller_->issues);
}

}  // namespace ostrel
