#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inventory/ve_cam.h"
#include "util/error.h"

namespace ostrel {

// Reads a USB camera's supply through its USB controller: the camera stays selected until the meter
// is destroyed.
class SupplyMeter {
 public:
  virtual ~SupplyMeter() = default;
  // Supply voltage and current; throws Error when the camera does not answer.
  virtual void ReadVoltages(float* voltage, float* current) = 0;
};

// Reads the version of a firmware component from the camera it was made for (the firmware layer's
// updaters do the reading).
class FirmwareVersionReader {
 public:
  virtual ~FirmwareVersionReader() = default;
  // The component's version as the camera reports it, at most `capacity` - 1 characters.
  virtual std::string Read(std::int32_t camera_type, std::int32_t firmware_kind, std::size_t capacity) = 0;
};

// The work of other subsystems that the scan cycle and the parameter reading call: the bus scan, the
// server data, the software list, the diagnosis, the firmware definitions and the updaters. The program
// wires the real ones; each default does nothing, or fails the way a missing part fails.
class CycleServices {
 public:
  virtual ~CycleServices() = default;

  // Writes and opens the hardware report; false when that failed (the issue is raised inside).
  virtual bool ScanBuses() { return false; }
  // Merges the update server's data into the cameras; throws Error when the server is unreachable.
  virtual void GetDataFromServer() {}
  // Loads the server's software list when it holds no items yet; throws Error on failure.
  virtual void LoadSoftwareData() {}
  // Diagnoses the PC and every camera.
  virtual void DiagnoseIssues() {}
  // Fills the camera's programming steps from the firmware definitions file.
  virtual void ParseFirmwareDefinitions(veCam& /*camera*/) {}
  // A version reader through an updater of the type ("usb3" or "fapi") that has selected the camera of this
  // model at this device path; none when the updater cannot be created.
  virtual std::unique_ptr<FirmwareVersionReader> CreateVersionReader(const std::string& /*type*/,
                                                                     const std::string& /*device_path*/,
                                                                     const std::string& /*model*/) {
    return nullptr;
  }
  // A supply meter on the camera with this device path; throws Error when none can be had.
  virtual std::unique_ptr<SupplyMeter> OpenSupplyMeter(const std::string& /*device_path*/) {
    throw Error("Failed to initialize updater object.");
  }
  // The USB3 devices (by device path) of the cameras about to be read, opened side by side before their
  // turns so that their settle waits overlap; a turn then starts with its camera's device open. What no
  // turn took closes with ReleaseCameraTurns.
  virtual void PrepareCameraTurns(const std::vector<std::string>& /*device_paths*/) {}
  virtual void ReleaseCameraTurns() {}
  // One camera's turn in the cycle: between the two, the updaters and supply meters made here for the
  // camera at this device path keep its USB3 device open from one read to the next. Turns of several cameras
  // may be open at once (a camera's supply reading waits while others are read).
  virtual void BeginCameraTurn(const std::string& /*device_path*/) {}
  virtual void EndCameraTurn(const std::string& /*device_path*/) {}
  // Whether this user can open the camera's USB device; asked when its reading failed, and again in every
  // cycle while it cannot.
  virtual UsbAccessProblem CheckUsbAccess(const veCam& /*camera*/) { return {}; }
  // Resets the USB3 camera with this serial number through its USB controller, waits for it and lets it
  // go; throws Error on failure.
  virtual void ResetUsb3Camera(const std::string& /*serial*/, bool /*usb3_camera_type_1*/) {
    throw Error("Failed to initialize updater object.");
  }
};

// One camera's turn in the cycle, ended on every way out.
class CameraTurn {
 public:
  CameraTurn(CycleServices& services, std::string device_path)
      : services_(services), device_path_(std::move(device_path)) {
    services_.BeginCameraTurn(device_path_);
  }
  ~CameraTurn() { services_.EndCameraTurn(device_path_); }
  CameraTurn(const CameraTurn&) = delete;
  CameraTurn& operator=(const CameraTurn&) = delete;

 private:
  CycleServices& services_;
  std::string device_path_;
};

}  // namespace ostrel
