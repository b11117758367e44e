// Opening a camera and reading its parameters into its record.
#include <chrono>
#include <thread>

#include "inventory/camera_family.h"
#include "inventory/issue_ids.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// Size of the text buffers, terminator included, so a text holds at most 259 characters.
constexpr std::uint32_t kTextCapacity = 260;
// How long a camera acquires before its supply is read under load.
constexpr std::uint32_t kAcquisitionReadingMs = 100;

struct DefectType {
  int value;
  const char* property;
  const char* label;
};

// Pixels must stay first: ReadCameraParameters walks the first entry alone for most families and
// all three for those with defect columns and rows.
constexpr DefectType kDefectTypes[] = {
    {0, prop::kDefectPixels, "veSetParamInt(VE_PRM_IMAGE_CORRECTION_VALUE, VE_IMAGE_DEFECT_TYPE_PIXEL)"},
    {1, prop::kDefectColumns, "veSetParamInt(VE_PRM_IMAGE_CORRECTION_VALUE, VE_IMAGE_DEFECT_TYPE_COLUMN)"},
    {2, prop::kDefectRows, "veSetParamInt(VE_PRM_IMAGE_CORRECTION_VALUE, VE_IMAGE_DEFECT_TYPE_ROW)"},
};

// A text parameter of an opened camera; the status of the call.
int GetText(CameraLibrary& api, VeHandle handle, const char* name, std::string* out) {
  // The cleared buffer and the forced final zero keep the assignment below inside the array even
  // if the library fills it completely. On failure *out keeps its earlier text.
  char buffer[kTextCapacity] = {};
  const int status = api.veGetParamString(handle, name, buffer, kTextCapacity);
  buffer[kTextCapacity - 1] = '\0';
  if (status == kVeOk) {
    *out = buffer;
  }
  return status;
}

}  // namespace

// Prefers the location path and falls back to the instance path while the record has no location.
// The caller owns the handle after kVeOk and must close it.
int veCam_Controller::OpenCamera(veCam& camera, VeHandle* handle) {
  const std::string location = camera.GetLocPath();
  if (!location.empty()) {
    return ports_.camera->veOpenDeviceBy(kVeOpenByLocationPath, location.c_str(), handle);
  }
  return ports_.camera->veOpenDeviceBy(kVeOpenByInstancePath, camera.GetDevicePath().c_str(), handle);
}

// Tells the user first, then requests the program's end. The request does not unwind the caller,
// which still has to return failure and finish its own cleanup.
void veCam_Controller::StopForHeldCamera() {
  ports_.prompts->MessageBox(
      "Camera already opened",
      "Some application is using the camera. Please close all applications using the camera "
      "and restart Ostrel.\nOstrel will now close.",
      PromptIcon::kWarning, PromptButtons::kOk);
  RequestEnd(ProgramEnd::kCameraHeld);
}

// Opens the camera, fills its record and closes it again. Failures to open, to read the name, type
// or paths, or an Error from the firmware steps make the result false; other failed reads are
// logged or skipped and leave a default or the earlier value. Values recorded before a failure
// stay in the record.
bool veCam_Controller::ReadCameraParameters(veCam& camera) {
  CameraLibrary& api = *ports_.camera;
  const std::string serial = camera.GetSerialNumber();
  // These are set with handle 0, before any camera is open, so that they are in place when
  // OpenCamera runs. Only "cam_sensor_init_disabled" is set back at the end.
  api.veSetParamInt(0, "new_process_chain_enable", 1);
  api.veSetParamInt(0, "cam_sensor_init_disabled", 1);
  api.veSetParamInt(0, "auto_bandwidth_calculation", 0);

  VeHandle handle = 0;
  bool opened = false;
  bool result = true;
  // Reading stops at the first failure of an identity or path read: the log line, issue 2003, false. When
  // this user cannot open the camera's USB device, that is why, and the issue says so.
  const auto fail = [&](const char* label, int status) {
    if (label != nullptr) {
      LogApiError(label, status);
    }
    const UsbAccessProblem access = services_.CheckUsbAccess(camera);
    camera.SetHostAccess(access);
    issues.NewPublicIssue(issue_id::kParameterEnumeration, kIssueWarning, serial.c_str(), "",
                          access.details.c_str());
    result = false;
  };

  // The reading runs in a lambda called on the spot, so that each early return still reaches the
  // close and the restored setting below it.
  [&] {
    const int open_status = OpenCamera(camera, &handle);
    // A camera held elsewhere ends the program instead of raising issue 2003, so this path does
    // not go through fail.
    if (open_status == kVeDllContextIsNull || open_status == kVeResourceLocked) {
      StopForHeldCamera();
      result = false;
      return;
    }
    if (open_status != kVeOk) {
      fail("veOpenDeviceBy", open_status);
      return;
    }
    opened = true;

    std::string text;
    int status = GetText(api, handle, "device_name", &text);
    if (status != kVeOk) {
      fail("veGetParamString(VE_PRM_DEVICE_NAME)", status);
      return;
    }
    camera.SetParamValue(prop::kModelName, text);
    // The family has to be set before its profile is taken from the facts, since the protocol,
    // bandwidth and defect decisions below depend on that pointer.
    camera.SetFamily(text.substr(0, 2));
    // Null for a family the program does not know.
    const CameraFamily* family_row = camera.Facts().family;

    status = GetText(api, handle, "device_type", &text);
    if (status != kVeOk) {
      fail("veGetParamString(VE_PRM_DEVICE_TYPE)", status);
      return;
    }
    camera.SetParamValue(prop::kInterface, text);
    // Copied because text is reused by the reads that follow, while the protocol choice still
    // needs the interface.
    const std::string interface_type = text;

    services_.ParseFirmwareDefinitions(camera);

    if (GetText(api, handle, "device_user_id", &text) == kVeOk) {
      camera.SetParamValue(prop::kDeviceUserId, text.empty() ? "-" : text);
    }
    int number = 0;
    if (api.veGetParamInt(handle, "device_user_id:req_buf_size", &number) == kVeOk) {
      camera.SetParamValue(prop::kDevUidMaxLen, std::to_string(number));
    }

    if ((status = api.veSetParamInt(handle, "imgdataformat", 5)) != kVeOk) {
      LogApiError("veSetParamInt(VE_PRM_IMAGE_DATA_FORMAT)", status);
    }
    // A failed read counts as 0 and the line is written anyway: a failed width with height 1080
    // and 12 bits gives "0x1080, max_bits_per_pix:12".
    int width = 0, height = 0, bits = 0;
    if ((status = api.veGetParamInt(handle, "width", &width)) != kVeOk) {
      width = 0;
      LogApiError("veGetParamInt(VE_PRM_WIDTH)", status);
    }
    if ((status = api.veGetParamInt(handle, "height", &height)) != kVeOk) {
      height = 0;
      LogApiError("veGetParamInt(VE_PRM_HEIGHT)", status);
    }
    if ((status = api.veGetParamInt(handle, "sensor_bit_depth:max", &bits)) != kVeOk) {
      bits = 0;
      LogApiError("veGetParamInt(VE_PRM_SENSOR_DATA_BIT_DEPTH VE_PRM_INFO_MAX)", status);
    }
    camera.SetParamValue(prop::kFormat, Format("%dx%d, max_bits_per_pix:%d", width, height, bits));

    const bool bandwidth_wanted = measure_bandwidth();

    // A USB3 camera on the maker's own interface runs the maker's protocol whatever its family, so that a
    // switch away from USB3 Vision can be undone and any such camera can be switched.
    const bool usb_family = family_row == nullptr || family_row->usb;
    if ((family_row != nullptr && family_row->own_protocol) || (interface_type == "VEL" && usb_family)) {
      camera.protocol = kProtocolOwn;
      camera.SetParamValue(prop::kProtocol, "Velmora PA Protocol");
    }
    // Comes after the family rule so that a reported "U3V" interface overrides it, even for a
    // family with its own protocol. If neither test holds, the record's protocol is left as it
    // was.
    if (interface_type == "U3V") {
      camera.protocol = kProtocolU3V;
      camera.SetParamValue(prop::kProtocol, "USB3 Vision Protocol");
    }

    // The instance path must be stored before the firmware steps, because ReadFirmwareVersion
    // refuses a camera without one and passes it to the version readers.
    status = GetText(api, handle, "device_inst_path", &text);
    if (status != kVeOk) {
      fail("veGetParamString(VE_PRM_DEVICE_INSTANCE_PATH)", status);
      return;
    }
    camera.SetDevicePath(text);
    status = GetText(api, handle, "device_loc_path", &text);
    if (status != kVeOk) {
      fail("veGetParamString(VE_PRM_DEVICE_LOCATION_PATH)", status);
      return;
    }
    // An empty answer does not erase a location path already known, which OpenCamera prefers.
    if (!text.empty()) {
      camera.SetLocPath(text);
    }

    // A step that returns false is logged and the next one still runs. An Error abandons the
    // remaining steps and the whole reading; fail gets no label because the message has just been
    // logged.
    try {
      for (const ProgrammingStep& step : camera.CopySteps()) {
        if (!ReadFirmwareVersion(handle, camera, step)) {
          Log("Failed to read firmware version %s\n", step.ostrel_par.c_str());
        }
      }
    } catch (const Error& error) {
      Log("Failed to read firmware versions from camera: %s\n", error.what());
      fail(nullptr, 0);
      return;
    }

    if ((status = GetText(api, handle, "hw_revision", &text)) == kVeOk) {
      camera.SetParamValue(prop::kHwRevision, text);
    } else {
      LogApiError("veGetParamString(VE_PRM_HW_REVISION)", status);
    }
    if ((status = GetText(api, handle, "drv_version", &text)) == kVeOk) {
      camera.SetParamValue(prop::kDeviceDriver, text);
    } else {
      LogApiError("veGetParamString(VE_PRM_DRV_VERSION)", status);
    }

    // An unknown family is measured too. The text divides by 8 and drops the remainder, so 3205
    // shows as "400 MByte/s", while available_bandwidth keeps 3205. A failed measurement raises an
    // issue but does not fail the reading.
    if ((family_row == nullptr || family_row->bandwidth_measured) && bandwidth_wanted) {
      MarkCamerasChanged();
      int bandwidth = 0;
      if ((status = api.veGetParamInt(handle, "available_bandwidth", &bandwidth)) != kVeOk) {
        LogApiError("veGetParamInt(VE_PRM_AVAILABLE_BANDWIDTH)", status);
        camera.SetParamValue(prop::kBandwidth, "Failed to measure.");
        issues.NewInternalIssue(issue_id::kBandwidthNotMeasured, kIssueError, serial.c_str(),
                                prop::kBandwidth, "");
      } else {
        camera.SetParamValue(prop::kBandwidth, Format("%d MByte/s", bandwidth / 8));
        camera.available_bandwidth = bandwidth;
      }
    }

    // Some families also report defect columns and rows.
    const std::size_t defect_types = family_row != nullptr && family_row->defect_columns_and_rows ? 3 : 1;
    // "image_correction_value" changes meaning with the selector, so the order matters: selector 3
    // makes it the defect type to choose, then selector 2 makes it the count for that type.
    for (std::size_t i = 0; i < defect_types; ++i) {
      const DefectType& type = kDefectTypes[i];
      int count = 0;
      if ((status = api.veSetParamInt(handle, "image_correction_selector", 3)) != kVeOk) {
        LogApiError("veSetParamInt(VE_PRM_IMAGE_CORRECTION_SELECTOR, VE_DEFECT_TYPE)", status);
      }
      if ((status = api.veSetParamInt(handle, "image_correction_value", type.value)) != kVeOk) {
        LogApiError(type.label, status);
      }
      if ((status = api.veSetParamInt(handle, "image_correction_selector", 2)) != kVeOk) {
        LogApiError("veSetParamInt(VE_PRM_IMAGE_CORRECTION_SELECTOR, VE_DEFECTS_COUNT_BY_TYPE)", status);
      }
      if ((status = api.veGetParamInt(handle, "image_correction_value", &count)) != kVeOk) {
        count = 0;
        LogApiError("veGetParamInt(VE_PRM_IMAGE_CORRECTION_VALUE)", status);
      }
      // A count of zero, or one that could not be read, writes no property instead of a "0".
      if (count > 0) {
        camera.SetParamValue(type.property, std::to_string(count));
      }
    }

    int cooled = 0;
    if ((status = api.veGetParamInt(handle, "iscooled", &cooled)) != kVeOk) {
      cooled = 0;
      LogApiError("veGetParamInt(VE_PRM_IS_COOLED)", status);
    }
    camera.SetParamValue(prop::kCooling, cooled != 0 ? "Supported" : "Not supported");

    // Here the path is recorded as a property of its own; a failure raises an issue but leaves the
    // result true.
    if ((status = GetText(api, handle, "device_inst_path", &text)) == kVeOk) {
      camera.SetParamValue(prop::kInstanceId, text);
    } else {
      LogApiError("veGetParamString(VE_PRM_DEVICE_INSTANCE_PATH)", status);
      issues.NewInternalIssue(issue_id::kNoInstanceId, kIssueWarning, serial.c_str(), "", "");
    }
  }();

  if (opened) {
    api.veCloseDevice(handle);
  }
  // Switches sensor initialisation back on for later openings, such as the one in
  // StartSupplyReading that goes on to acquire images.
  api.veSetParamInt(0, "cam_sensor_init_disabled", 0);
  MarkCamerasChanged();
  return result;
}

// Reads one step's version, through the open handle when the step names a library parameter,
// otherwise through a separate reader for its updater type. False means that the version could not
// be obtained; a step skipped because of the camera's protocol counts as success.
bool veCam_Controller::ReadFirmwareVersion(VeHandle handle, veCam& camera, const ProgrammingStep& step) {
  const std::string device_path = camera.GetDevicePath();
  if (device_path.empty()) {
    Log("ERROR: Camera does not have instance path parameter defined.\n");
    return false;
  }
  if (!step.veapi_par.empty()) {
    std::string version;
    const int status = GetText(*ports_.camera, handle, step.veapi_par.c_str(), &version);
    if (status != kVeOk) {
      LogApiError("veGetParamString(firmware version)", status);
      return false;
    }
    camera.SetParamValue(step.ostrel_par.c_str(), version);
    return true;
  }
  if (step.updater_type != "usb3" && step.updater_type != "fapi") {
    Log("ERROR: Unknown updater type defined (%s)\n", step.updater_type.c_str());
    return false;
  }
  std::unique_ptr<FirmwareVersionReader> reader =
      services_.CreateVersionReader(step.updater_type, device_path, camera.GetParam(prop::kModelName));
  if (!reader) {
    Log("ERROR: Failed to initialize updater object.\n");
    return false;
  }
  const std::int32_t protocol = camera.protocol;
  // A step with u3v 0 is skipped on a USB3 Vision camera and one with u3v 1 on a camera running
  // the maker's protocol. Any other u3v value, or a camera with neither protocol, lets the step
  // run. A skipped step leaves its property untouched.
  const bool other_protocol =
      (protocol == kProtocolU3V && step.u3v == 0) || (protocol == kProtocolOwn && step.u3v == 1);
  if (!other_protocol) {
    camera.SetParamValue(step.ostrel_par.c_str(),
                         reader->Read(step.updater_cam_type, step.updater_par, kTextCapacity));
  }
  return true;
}

// Cuts a location path after its USB root hub: "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)" becomes
// "PCIROOT(0)#PCI(1400)#USBROOT(0)". Without a "USBROOT(" or its closing bracket the result is
// empty.
std::string UsbRootHubOf(const std::string& location) {
  const std::size_t root = location.find("USBROOT(");
  const std::size_t end = root == std::string::npos ? root : location.find(')', root);
  return end == std::string::npos ? std::string() : location.substr(0, end + 1);
}

// First half of a supply measurement: reads the standby values, then leaves the camera open and
// acquiring. A non-null result must go to FinishSupplyReading, which stops and closes it; null
// means there is nothing to finish.
std::unique_ptr<veCam_Controller::PendingSupply> veCam_Controller::StartSupplyReading(veCam& camera) {
  const CameraFamily* family = camera.Facts().family;
  if (family == nullptr || !family->supply_readings) {
    return nullptr;
  }
  try {
    auto pending = std::make_unique<PendingSupply>();
    // Only a pointer is kept, so the camera record must outlive the pending reading.
    pending->camera = &camera;
    pending->root_hub = UsbRootHubOf(camera.GetLocPath());
    pending->meter = services_.OpenSupplyMeter(camera.GetDevicePath());
    // Has to precede the opening and the acquisition, or the standby values would be taken under
    // load.
    pending->meter->ReadVoltages(&pending->standby_voltage, &pending->standby_current);
    if (OpenCamera(camera, &pending->handle) != kVeOk) {
      return nullptr;
    }
    // A refused start does not abandon the measurement: FinishSupplyReading then skips the second
    // reading and records the standby values with zeros for acquisition.
    pending->acquiring = ports_.camera->veStartAcquisition(pending->handle) == kVeOk;
    pending->started_ms = ports_.clock->NowMs();
    return pending;
  } catch (const Error& error) {
    Log("veCam_Controller Error while measurement %s\n", error.what());
    camera.SetParamValue(prop::kRUsbPath, "(not_measured)");
    return nullptr;
  }
}

// Second half: waits until the camera has acquired long enough, reads the supply under load, then
// stops, closes and records.
void veCam_Controller::FinishSupplyReading(PendingSupply& pending) {
  veCam& camera = *pending.camera;
  float acquisition_voltage = 0, acquisition_current = 0;
  bool measured = true;
  if (pending.acquiring) {
    // Only the rest of the 100 ms is slept: 30 ms after the start it waits 70, after 150 it does
    // not wait. Time spent elsewhere between the two halves therefore counts.
    const std::uint32_t elapsed = ports_.clock->NowMs() - pending.started_ms;
    if (elapsed < kAcquisitionReadingMs) {
      ports_.clock->SleepMs(kAcquisitionReadingMs - elapsed);
    }
    try {
      pending.meter->ReadVoltages(&acquisition_voltage, &acquisition_current);
    } catch (const Error& error) {
      Log("veCam_Controller Error while measurement %s\n", error.what());
      camera.SetParamValue(prop::kRUsbPath, "(not_measured)");
      // The four values are recorded together or not at all, so a failed second reading also drops
      // the standby pair.
      measured = false;
    }
    // Reached after a failed reading too, since the Error is caught above; the camera must not be
    // left acquiring.
    ports_.camera->veStopAcquisition(pending.handle);
  }
  ports_.camera->veCloseDevice(pending.handle);
  if (measured) {
    camera.SetSupply({.standby_voltage = pending.standby_voltage,
                      .standby_current = pending.standby_current,
                      .acquisition_voltage = acquisition_voltage,
                      .acquisition_current = acquisition_current});
  }
  // Both are released here, the meter before the turn, without waiting for the PendingSupply
  // object to be destroyed.
  pending.meter.reset();
  pending.turn.reset();
}

// Returns true only when the camera accepted the write. A failed read-back is logged and leaves
// the old text in the record, but does not change the result.
bool veCam_Controller::WriteUserId(veCam& camera, const std::string& text) {
  VeHandle handle = 0;
  const int status =
      ports_.camera->veOpenDeviceBy(kVeOpenByLocationPath, camera.GetLocPath().c_str(), &handle);
  if (status == kVeOk) {
    // A write the camera refused is no success, whatever the open said. An emptied id is written too:
    // else the old one would come back with the next reading.
    const int written = ports_.camera->veSetParamString(handle, "device_user_id", text.c_str(),
                                                        static_cast<std::uint32_t>(text.size()));
    if (written != kVeOk) {
      LogApiError("veSetParamString(VE_PRM_DEVICE_USER_ID)", written);
    } else {
      // The record shows what the camera holds now, read back, not what was typed.
      std::string held;
      const int read = GetText(*ports_.camera, handle, "device_user_id", &held);
      if (read == kVeOk) {
        camera.SetParamValue(prop::kDeviceUserId, held.empty() ? "-" : held);
      } else {
        LogApiError("veGetParamString(VE_PRM_DEVICE_USER_ID)", read);
      }
    }
    ports_.camera->veCloseDevice(handle);
    return written == kVeOk;
  }
  // Reached only when the opening failed. A held camera ends the program as in
  // ReadCameraParameters; any other status just returns false.
  if (status == kVeDllContextIsNull || status == kVeResourceLocked) {
    StopForHeldCamera();
  }
  return false;
}

}  // namespace ostrel
