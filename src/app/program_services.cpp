#include "app/program_services.h"

#include "diagnostics/diagnosis.h"
#include "diagnostics/hardware_scan.h"
#include "firmware/firmware_definitions.h"
#include "firmware/fw_updater_fapi.h"
#include "inventory/ve_cam_controller.h"
#include "server/server_data.h"

namespace ostrel {

bool ProgramServices::ScanBuses() {
  return ostrel::ScanBuses(*controller_);
}

void ProgramServices::GetDataFromServer() {
  ostrel::GetDataFromServer(*controller_);
}

void ProgramServices::LoadSoftwareData() {
  if (software_.count() > 0) {
    return;
  }
  software_.SetWorkFolder("temp");
  const ProxySettings proxy = controller_->GetProxy();
  if (proxy.enabled) {
    software_.SetProxy(proxy.server.c_str(), proxy.user.c_str(), proxy.password.c_str());
  }
  software_.LoadSoftwareData();
}

void ProgramServices::DiagnoseIssues() {
  ostrel::DiagnoseIssues(*controller_, [this](const std::string& short_name) {
    if (software_.count() == 0) {
      return std::string();
    }
    software_.SetWorkFolder("temp");
    const Software_Item* item = software_.FindItem(short_name);
    return item != nullptr ? item->GetInfo(kInfoVersion).substr(0, 99) : std::string();
  });
}

void ProgramServices::ParseFirmwareDefinitions(veCam& camera) {
  ostrel::ParseFirmwareDefinitions(camera, controller_->issues);
}

std::unique_ptr<FW_Updater> ProgramServices::CreateUpdater(const std::string& type) {
  if (type == "fapi" && controller_ != nullptr && controller_->ports().camera != nullptr) {
    return std::make_unique<FW_Updater_FAPI>(*controller_->ports().camera);
  }
  return nullptr;
}

}  // namespace ostrel
