#include "firmware/fw_updater_fapi.h"

#include <cstdint>
#include <vector>

#include "firmware/firmware_file.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {
namespace {

constexpr std::size_t kApiTextLimit = 200;
constexpr int kCompareLinesShown = 17;
constexpr std::size_t kReadBackSlack = 1024;

struct FileType {
  std::int32_t kind;
  const char* name;
};
// FirmwareOperation refuses a kind without an entry here, even if its version can be read: kind 20
// has a version but no file name.
constexpr FileType kFileTypes[] = {
    {201, "UserSetDefault"}, {202, "UserSet1"},          {203, "UserSet2"},        {204, "UserSet3"},
    {1, "File_FW_CPU1"},     {2, "File_FW_CPU2"},        {3, "File_FW_CPU3"},      {4, "File_FW_CPU4"},
    {5, "File_FW_CPU5"},     {10, "File_FW_FPGA1"},      {11, "File_FW_FPGA2"},    {12, "File_FW_FPGA3"},
    {301, "FileSN"},         {302, "FileDeviceVersion"}, {303, "Partition_Table"}, {1001, "FFS_Partition"},
};

// The updater whose operation runs on this thread: the library's progress routine carries no context of
// its own, and calls back on the thread that writes.
thread_local FW_Updater_FAPI* progress_target = nullptr;

void ApiProgressRoutine(int percent) {
  if (progress_target != nullptr) {
    progress_target->OnApiProgress(percent);
  }
}

// Names the updater for the length of one operation. The earlier pointer is put back when the
// scope ends, also through an exception, so a nested operation hands progress back to the outer
// one.
class ProgressTarget {
 public:
  explicit ProgressTarget(FW_Updater_FAPI* updater) : previous_(progress_target) {
    progress_target = updater;
  }
  ~ProgressTarget() { progress_target = previous_; }
  ProgressTarget(const ProgressTarget&) = delete;
  ProgressTarget& operator=(const ProgressTarget&) = delete;

 private:
  FW_Updater_FAPI* previous_;
};

}  // namespace

FW_Updater_FAPI::FW_Updater_FAPI(CameraLibrary& library, const Settings& settings)
    : library_(library), camera_(library) {
  scramble_key = ScrambleKey::Of(settings);
}

const char* FW_Updater_FAPI::FileTypeName(std::int32_t kind) {
  for (const FileType& type : kFileTypes) {
    if (type.kind == kind) {
      return type.name;
    }
  }
  return nullptr;
}

// Nothing is opened or checked here. The last Select call wins, because it overwrites selection_;
// texts stored by earlier calls stay but are not used.
void FW_Updater_FAPI::SelectCameraByPath(const std::string& path) {
  path_ = path;
  selection_ = kByPath;
}

void FW_Updater_FAPI::SelectCameraBySN(const std::string& serial) {
  serial_ = serial;
  selection_ = kBySerial;
}

void FW_Updater_FAPI::SelectCameraByLocation(const std::string& location) {
  location_ = location;
  selection_ = kByLocation;
}

void FW_Updater_FAPI::SelectCameraByIndex(int index) {
  index_ = index;
  selection_ = kByIndex;
}

void FW_Updater_FAPI::EmergencyBoot() {
  throw Error("Emergency boot is not implemented for this camera type");
}

void FW_Updater_FAPI::ResetCamera() {
  throw Error("Function ResetCamera is not implemented for this camera.");
}

void FW_Updater_FAPI::DumpFlash() {
  throw Error("DumpFlash is not implemented for this camera type");
}

void FW_Updater_FAPI::SetLibraryParam(const char* name, int value, const char* method) {
  const int status = library_.veSetParamInt(0, name, value);
  if (status != kVeOk) {
    throw veAPIplus_Exception(veAPIplus_Exception::Text(status, method), status);
  }
}

// On success the operation closes the camera itself, so an error from that Close is reported like
// any other. On failure the camera is closed here, and a second error from closing is dropped so
// that the first one reaches the caller.
template <typename Operation>
auto FW_Updater_FAPI::WithCamera(Operation operation) -> decltype(operation()) {
  const auto close_quietly = [this] {
    try {
      camera_.Close();
    } catch (const veAPIplus_Exception&) {
      // The failure being reported matters more than one of closing.
    }
  };
  try {
    return operation();
  } catch (const veAPIplus_Exception& error) {
    close_quietly();
    throw Error(FixedText<kApiTextLimit + 1>(error.what()).str());
  } catch (const Error&) {
    close_quietly();
    throw;
  }
}

int FW_Updater_FAPI::GetNumberOfConnectedCameras() {
  try {
    SetLibraryParam("cam_enum_golden_enabled", 1, "EnableCamEnumGoldenEnabled");
    std::uint32_t count = 0;
    const int status = library_.veGetNumberDevices(&count);
    if (status != kVeOk) {
      throw veAPIplus_Exception(veAPIplus_Exception::Text(status, "GetNumberOfConnectedCameras"), status);
    }
    return static_cast<int>(count);
  } catch (const veAPIplus_Exception& error) {
    throw Error(FixedText<kApiTextLimit + 1>(error.what()).str());
  }
}

// The three library parameters are set first, so they are in force when the camera is opened. Call
// this inside WithCamera: a failure after the open, such as in reading the serial number, would
// otherwise leave the camera open.
void FW_Updater_FAPI::OpenSelected() {
  SetLibraryParam("cam_enum_golden_enabled", 1, "EnableCamEnumGoldenEnabled");
  SetLibraryParam("cam_sensor_init_disabled", 1, "EnableCameraSensorInitDisabled");
  SetLibraryParam("auto_bandwidth_calculation", 0, "DisableAutoBandwidthCalculation");
  switch (selection_) {
    case kByIndex:
      camera_.OpenByID(static_cast<std::uint32_t>(index_));
      break;
    case kByPath:
      camera_.OpenByPath(path_.c_str());
      break;
    case kBySerial:
      camera_.OpenBySN(serial_.c_str());
      break;
    case kByLocation:
      camera_.OpenByLocation(location_.c_str());
      break;
    default:
      camera_.OpenByID(0);
      break;
  }
  const std::string serial = camera_.GetVEAPIParamStr("device_sn", 30);
  const std::string model = camera_.GetCameraName(100);
  const std::string fpga = camera_.GetVersionFPGA1(100);
  Log("Camera SN:%s, Model:%s, FPGA1:V%s\n", serial.c_str(), model.c_str(), fpga.c_str());
  try {
    Log("Device ID:%s\n", camera_.GetDeviceId().c_str());
  } catch (const veAPIplus_Exception&) {
    // Not every camera reports a device id.
  }
}

std::string FW_Updater_FAPI::GetCurrentFirmwareVersion(std::size_t capacity) {
  if (capacity <= 9) {
    throw Error("Version buffer is too small");
  }
  return WithCamera([&] {
    OpenSelected();
    std::string version;
    switch (firmware_kind) {
      case 1:
        version = camera_.GetVersionMCU1(capacity);
        break;
      case 2:
        version = camera_.GetVersionMCU2(capacity);
        break;
      case 3:
        version = camera_.GetVersionMCU3(capacity);
        break;
      case 10:
      case 11:
        version = camera_.GetVersionFPGA1(capacity);
        break;
      case 20:
        version = camera_.GetVersionXMLMAN(capacity);
        break;
      case 100:
        throw Error("Not implemented yet");
      default:
        throw Error("FW_Updater_FAPI:GetCurrentFirmwareVersion: Unsupported firmware type");
    }
    camera_.Close();
    return version;
  });
}

std::string FW_Updater_FAPI::GetCameraModel(std::size_t capacity) {
  return WithCamera([&] {
    OpenSelected();
    std::string model = camera_.GetCameraName(capacity);
    camera_.Close();
    return model;
  });
}

std::vector<std::uint8_t> FW_Updater_FAPI::LoadImage() {
  if (file_name.empty()) {
    throw Error("Invalid filename");
  }
  FirmwareFile file;
  file.hex = false;
  file.is_protected = is_protected;
  if (hex) {
    if (!file.ParseHexFromStringToBuffer(file_name.c_str())) {
      throw Error("Error parsing hex");
    }
  } else if (serial_text) {
    if (!file.ParseSnSneFromStringToBuffer(file_name.c_str())) {
      throw Error("Error parsing SN/SNE value");
    }
  } else {
    file = LoadCheckedFile(file_name, false, is_protected, scramble_key, "Error file checksum");
  }
  if (file.data.empty()) {
    throw Error("Error getting fw data");
  }
  // The verification word of a protected image is not written; an image shorter than the word writes nothing.
  std::uint32_t size = ProgrammedSize(file, is_protected);
  if (fw_stop != 0 && fw_stop <= size) {
    size = fw_stop;
  }
  file.data.resize(size);
  return std::move(file.data);
}

// While writing, a library value of 40 becomes 40 * 0.5 + 0 = 20; while verifying after a write it
// becomes 40 * 0.5 + 50 = 70. Fractions are cut off.
void FW_Updater_FAPI::OnApiProgress(int percent) {
  if (progress) {
    progress(static_cast<int>(percent * scale_ + offset_), user_value);
  }
}

void FW_Updater_FAPI::FirmwareOperation(int operation) {
  if (operation != kOperationVerify && operation != kOperationProgram) {
    throw Error("Unsupported firmware operation");
  }
  if (GetNumberOfConnectedCameras() == 0) {
    throw Error("No camera connected");
  }
  WithCamera([&] {
    OpenSelected();
    const char* file_type = FileTypeName(firmware_kind);
    if (file_type == nullptr) {
      throw Error("Unsupported file-type selection for this camera.");
    }
    const std::vector<std::uint8_t> image = LoadImage();
    const auto size = static_cast<std::uint32_t>(image.size());
    std::vector<char> read_back(image.size() + kReadBackSlack, 0);

    const ProgressTarget target(this);
    scale_ = 1.0;
    offset_ = 0.0;
    camera_.SetVEAPIParamStr(
        "api_progress_callback",
        reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(&ApiProgressRoutine)), 0);
    bool verify = true;
    if (operation == kOperationProgram) {
      Log("Erasing/Writing...\n");
      scale_ = 0.5;
      offset_ = 0.0;
      camera_.SetFFSAccessKey(access_key);
      camera_.SetFFSFileName(file_type);
      camera_.SetVEAPIParamStr("write_file_ffs", reinterpret_cast<const char*>(image.data()), size);
      Log("Erase/Write done OK  \n");
      verify = size != 0;
      scale_ = 0.5;
      offset_ = 50.0;
    }
    if (verify) {
      Log("Verifying...\n");
      camera_.SetFFSAccessKey(access_key);
      camera_.SetFFSFileName(file_type);
      camera_.GetReadFileFFS(read_back.data(), size);
      Log("Read done OK  \n");
      int differences = 0;
      for (std::uint32_t i = 0; i < size; ++i) {
        const auto read = static_cast<std::uint8_t>(read_back[i]);
        if (read != image[i]) {
          if (++differences <= kCompareLinesShown) {
            Log("Compare error: at position:%d expected:x%02X read:x%02X \n", static_cast<int>(i), image[i],
                read);
          }
        }
      }
      if (differences > 0) {
        throw Error("Verifying of written firmware failed (different content).");
      }
      Log("Compare done OK  \n");
    }
    camera_.Close();
    if (progress) {
      progress(100, user_value);
    }
    Log("Operation done OK  \n");
  });
}

}  // namespace ostrel
