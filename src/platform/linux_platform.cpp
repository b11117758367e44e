/*
 * Builds the Linux adapters as one hidden block and lends them out as a table of plain pointers.
 * The constructor fills in the two optional adapters, camera library and scripted prompts; ports()
 * then copies addresses, with null for either one left out. The pointers stay valid only while the
 * LinuxPlatform lives.
 */
#include "platform/linux_platform.h"

#include "platform/debug_channel.h"
#include "platform/dl_camera_library.h"
#include "platform/libusb_usb3_driver.h"
#include "platform/settings.h"

namespace ostrel {

struct LinuxPlatform::Adapters {
  std::unique_ptr<DlCameraLibrary> camera;
  ChannelDebugOutput debug;
  LinuxProcesses processes;
  std::unique_ptr<ScriptedPrompts> prompts;
  FileRegistry registry{FileRegistry::DefaultPath()};
  SteadyClock clock;
  LinuxOsVersion os_version;
  LinuxShell shell;
  EnvironmentProxySource proxy;
  DlHardwareInfoLoader hardware_info;
  LibusbUsb3Driver usb3{MakeLibusbApi(), Hex16Setting(settings::kFx3VendorId),
                        Hex16Setting(settings::kVendorId)};
};

LinuxPlatform::LinuxPlatform(bool load_camera_library) : adapters_(std::make_unique<Adapters>()) {
  if (load_camera_library) {
    // The registry can be used here because make_unique has built the whole of Adapters before
    // this body runs.
    adapters_->camera = std::make_unique<DlCameraLibrary>(CameraLibraryPlaces(adapters_->registry));
  }
  const std::string mode = GetSetting(settings::kPrompts);
  if (mode == "yes" || mode == "no") {
    adapters_->prompts = std::make_unique<ScriptedPrompts>(mode == "yes");
  }
}

// Defined here, where Adapters is complete, because unique_ptr cannot delete an incomplete type.
LinuxPlatform::~LinuxPlatform() = default;

Ports LinuxPlatform::ports() {
  Ports ports;
  ports.camera = adapters_->camera.get();
  ports.debug = &adapters_->debug;
  ports.processes = &adapters_->processes;
  ports.prompts = adapters_->prompts.get();
  ports.registry = &adapters_->registry;
  ports.clock = &adapters_->clock;
  ports.os_version = &adapters_->os_version;
  ports.shell = &adapters_->shell;
  ports.proxy = &adapters_->proxy;
  ports.hardware_info = &adapters_->hardware_info;
  ports.usb3 = &adapters_->usb3;
  return ports;
}

}  // namespace ostrel
