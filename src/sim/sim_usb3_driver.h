#pragma once

#include "platform/usb3_driver.h"
#include "sim/run_folder.h"
#include "sim/world.h"
#include "util/private_files.h"

namespace ostrel::sim {

// The virtual USB3 bus: the world's cameras that have an FX3, under the driver class each is bound to.
class SimUsb3Driver : public Usb3Driver {
 public:
  // The camera maker's driver's interface class as device paths write it.
  static constexpr const char* kCameraClass = "{5c0e8a3a-6f0b-4d6e-9a57-76656c6d6f72}";
  static constexpr const char* kControllerClass = "{ae18aa60-7f6a-11d4-97dd-00010229b959}";

  explicit SimUsb3Driver(SimWorld& world);
  std::vector<Interface> EnumeratePresent(Usb3InterfaceClass interface_class) override;
  std::unique_ptr<Usb3Handle> Open(const std::string& device_path, bool overlapped) override;
  int CheckAccess(const std::string& position) override;
  // A file per device in the lock folder: one of this driver's own (its cameras are this run's alone), or
  // the one SetLockFolder names (the folder of the world's kept state, which every run of the world shares).
  int OpenLock(const std::string& device_path) override;
  void SetLockFolder(const std::string& folder) { lock_folder_ = folder; }

  // The device path the bus gives a camera.
  static std::string DevicePath(const SimCamera& camera);

 private:
  SimWorld& world_;
  ScopedPrivateFolder own_locks_;
  RunFolderHold own_locks_hold_;
  std::string lock_folder_;
};

}  // namespace ostrel::sim
