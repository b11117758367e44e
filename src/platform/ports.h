#pragma once

#include "platform/camera_library.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/hardware_info.h"
#include "platform/processes.h"
#include "platform/prompts.h"
#include "platform/proxy.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/usb3_driver.h"

namespace ostrel {

// The outside world as the logic sees it. Whoever builds the program (the real Linux adapters, the
// simulator, a test) owns the adapters; the logic only borrows them.
struct Ports {
  CameraLibrary* camera = nullptr;
  DebugOutput* debug = nullptr;
  Processes* processes = nullptr;
  Prompts* prompts = nullptr;
  Registry* registry = nullptr;
  Clock* clock = nullptr;
  OsVersionSource* os_version = nullptr;
  Shell* shell = nullptr;
  ProxySource* proxy = nullptr;
  Usb3Driver* usb3 = nullptr;
  HardwareInfoLoader* hardware_info = nullptr;
  const Settings* settings = &EnvironmentSettingsOfProcess();  // the program's; a test may hand in its own
};

}  // namespace ostrel
