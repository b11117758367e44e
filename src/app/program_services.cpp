/*
 * Supplies the scan cycle and the firmware update with their services, working through the
 * controller that Attach hands over. Around the cameras it keeps USB3 sessions: PrepareCameraTurns
 * opens the devices together, BeginCameraTurn moves one into a session of its own, keyed by device
 * path, and EndCameraTurn drops that session. Version readers and supply meters created between
 * those two calls look the session up by path, while CreateUpdater and ResetUsb3Camera work
 * without one.
 */
#include "app/program_services.h"

#include "diagnostics/diagnosis.h"
#include "diagnostics/hardware_scan.h"
#include "diagnostics/host_setup.h"
#include "firmware/firmware_definitions.h"
#include "firmware/fw_updater_fapi.h"
#include "firmware/fw_updater_usb30.h"
#include "firmware/usb3/usb3_device.h"
#include "firmware/usb3/usb3_session.h"
#include "inventory/ve_cam_controller.h"
#include "server/server_data.h"
#include "util/error.h"

namespace ostrel {

// Has to run before LoadSoftwareData or DiagnoseIssues, which use the software list without a null
// check. Attaching again replaces the list, so its items must be loaded anew.
void ProgramServices::Attach(veCam_Controller* controller) {
  controller_ = controller;
  software_ = std::make_unique<SoftwareItemList>(DownloadSettings::Of(*controller->ports().settings));
}

bool ProgramServices::ScanBuses() {
  return ostrel::ScanBuses(*controller_);
}

void ProgramServices::GetDataFromServer() {
  ostrel::GetDataFromServer(*controller_);
}

void ProgramServices::LoadSoftwareData() {
  // A filled list is kept for later cycles; one that stayed empty is tried again on the next call.
  if (software_->count() > 0) {
    return;
  }
  software_->SetWorkFolder(controller_->WorkPath("temp"));
  const ProxySettings proxy = controller_->GetProxy();
  if (proxy.enabled) {
    software_->SetProxy(proxy.server.c_str(), proxy.user.c_str(), proxy.password.c_str());
  }
  software_->LoadSoftwareData();
}

void ProgramServices::DiagnoseIssues() {
  // The lookup answers with an empty string when the list is empty or lacks the item; a version is
  // cut to its first 99 characters.
  ostrel::DiagnoseIssues(*controller_, [this](const std::string& short_name) {
    if (software_->count() == 0) {
      return std::string();
    }
    software_->SetWorkFolder(controller_->WorkPath("temp"));
    const Software_Item* item = software_->FindItem(short_name);
    return item != nullptr ? item->GetInfo(kInfoVersion).substr(0, 99) : std::string();
  });
}

void ProgramServices::ParseFirmwareDefinitions(veCam& camera) {
  ostrel::ParseFirmwareDefinitions(camera, controller_->issues,
                                   controller_->WorkPath(kFirmwareDefinitionsFile));
}

namespace {

constexpr std::uint32_t kAfterResetMs = 1000;

// A camera whose lock another program keeps past the wait is held by it: the run ends as for a camera another
// application has opened.
Usb3Ports Usb3PortsOf(veCam_Controller& controller, Usb3Session* session = nullptr) {
  // The callback holds the controller by reference, so whatever keeps these ports must not outlive
  // it.
  return Usb3PortsOf(
      controller.ports(), [&controller] { controller.CameraLockHeldElsewhere(); }, session);
}

// Supply readings through a direct updater that has selected the camera and holds no device between them.
class Usb3SupplyMeter : public SupplyMeter {
 public:
  explicit Usb3SupplyMeter(const Usb3Ports& ports) : updater_(ports) {}
  void Select(const std::string& device_path) { updater_.SelectCameraByPath(device_path); }
  void ReadVoltages(float* voltage, float* current) override {
    updater_.camera.ReadVoltages(voltage, current);
  }

 private:
  FW_Updater_USB30 updater_;
};

// Version readings through an updater that has selected the camera.
class UpdaterVersionReader : public FirmwareVersionReader {
 public:
  explicit UpdaterVersionReader(std::unique_ptr<FW_Updater> updater) : updater_(std::move(updater)) {}
  std::string Read(std::int32_t camera_type, std::int32_t firmware_kind, std::size_t capacity) override {
    // One updater serves successive readings, so the type and kind are set each time; otherwise a
    // reading would use those of the call before.
    updater_->camera_type = camera_type;
    updater_->firmware_kind = firmware_kind;
    return updater_->GetCurrentFirmwareVersion(capacity);
  }

 private:
  std::unique_ptr<FW_Updater> updater_;
};

}  // namespace

std::unique_ptr<FirmwareVersionReader> ProgramServices::CreateVersionReader(const std::string& type,
                                                                            const std::string& device_path,
                                                                            const std::string& model) {
  // During the camera's turn the updater shares the turn's session; outside it TurnOf gives null
  // and the updater works without one.
  std::unique_ptr<FW_Updater> updater = CreateUpdaterIn(type, TurnOf(device_path));
  if (!updater) {
    return nullptr;
  }
  updater->SetCameraModel(model);
  updater->SelectCameraByPath(device_path);
  return std::make_unique<UpdaterVersionReader>(std::move(updater));
}

std::unique_ptr<FW_Updater> ProgramServices::CreateUpdater(const std::string& type) {
  return CreateUpdaterIn(type, nullptr);
}

// The session stays owned by turns_: the pointer is good only until the turn ends or another
// begins for the same path.
Usb3Session* ProgramServices::TurnOf(const std::string& device_path) const {
  const auto turn = turns_.find(device_path);
  return turn != turns_.end() ? turn->second.get() : nullptr;
}

// Gives null for an unknown type or a missing port, so callers must check. Only the usb3 updater
// takes the session; for fapi it is ignored.
std::unique_ptr<FW_Updater> ProgramServices::CreateUpdaterIn(const std::string& type, Usb3Session* session) {
  if (controller_ == nullptr) {
    return nullptr;
  }
  const Ports& ports = controller_->ports();
  if (type == "fapi" && ports.camera != nullptr) {
    return std::make_unique<FW_Updater_FAPI>(*ports.camera, *ports.settings);
  }
  if (type == "usb3" && ports.usb3 != nullptr) {
    return std::make_unique<FW_Updater_USB30>(Usb3PortsOf(*controller_, session));
  }
  return nullptr;
}

// Unlike CreateVersionReader, this throws when there is no USB3 port, so a returned meter is never
// null.
std::unique_ptr<SupplyMeter> ProgramServices::OpenSupplyMeter(const std::string& device_path) {
  if (controller_ == nullptr || controller_->ports().usb3 == nullptr) {
    throw Error("Failed to initialize updater object.");
  }
  auto meter = std::make_unique<Usb3SupplyMeter>(Usb3PortsOf(*controller_, TurnOf(device_path)));
  meter->Select(device_path);
  return meter;
}

void ProgramServices::ResetUsb3Camera(const std::string& serial, bool usb3_camera_type_1) {
  if (controller_ == nullptr || controller_->ports().usb3 == nullptr) {
    throw Error("Failed to initialize updater object.");
  }
  FW_Updater_USB30 updater(Usb3PortsOf(*controller_));
  updater.SelectCameraBySN(serial);
  updater.camera_type = usb3_camera_type_1 ? 1 : 0;
  updater.ResetCamera();
  // The pause of 1000 ms is part of the call, so the caller goes on only after it; a reset that
  // throws skips it.
  controller_->ports().clock->SleepMs(kAfterResetMs);
}

UsbAccessProblem ProgramServices::CheckUsbAccess(const veCam& camera) {
  return controller_ != nullptr ? ostrel::CheckUsbAccess(controller_->ports(), camera) : UsbAccessProblem{};
}

void ProgramServices::PrepareCameraTurns(const std::vector<std::string>& device_paths) {
  // Replaced even when nothing can be opened, so that devices left from an earlier preparation are
  // not handed to a new turn.
  prepared_ = std::make_unique<Usb3Session>();
  if (controller_ == nullptr || controller_->ports().usb3 == nullptr || device_paths.empty()) {
    return;
  }
  for (std::unique_ptr<Usb3Device>& device :
       OpenDevicesUSB30ByPath(Usb3PortsOf(*controller_), device_paths)) {
    prepared_->Keep(std::move(device));
  }
}

void ProgramServices::ReleaseCameraTurns() {
  // Drops only the devices no turn has taken; those already moved into a turn stay with it.
  prepared_.reset();
}

void ProgramServices::BeginCameraTurn(const std::string& device_path) {
  // A turn still open for this path is replaced by a fresh session, and pointers TurnOf gave out
  // for it become invalid.
  std::unique_ptr<Usb3Session>& turn = turns_[device_path];
  turn = std::make_unique<Usb3Session>();
  // With nothing prepared for this path the turn still begins, with an empty session.
  std::unique_ptr<Usb3Device> device = prepared_ ? prepared_->Take(device_path) : nullptr;
  if (device) {
    // Must come before Keep, which takes the device away and leaves this pointer null.
    device->ports.session = turn.get();  // closing it during the turn gives it back to the turn
    turn->Keep(std::move(device));
  }
}

void ProgramServices::EndCameraTurn(const std::string& device_path) {
  // Destroys the session, so readers and meters created with it should be gone by now. A path
  // without a turn is ignored.
  turns_.erase(device_path);
}

}  // namespace ostrel
