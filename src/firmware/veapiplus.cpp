/*
 * Wraps the camera library's status codes in exceptions. A camera object holds one library handle,
 * zero while closed, and its methods follow one pattern: RequireOpen refuses a closed camera, one
 * library call is made, and Check turns a non-zero status into a throw. The open methods end in
 * Open, which stores the handle only after a successful call, so one of them must succeed before a
 * parameter is read or set. The exception text is built here from a table of descriptions and the
 * method's name. Image records work without the library handle and can be copied with their
 * pixels.
 */
#include "firmware/veapiplus.h"

#include <cstring>
#include <new>
#include <utility>

#include "util/fixed_text.h"

namespace ostrel {

namespace {

// Codes the wrapper raises by itself, without a status from the library. Each has a row in
// kDescriptions, so Text finds a description for it.
constexpr int kInvalidHandle = 1;
constexpr int kMemoryAllocationError = 15;
constexpr int kWrongParameterValue = 101;
constexpr int kDataFormatNotSupported = 108;
constexpr std::size_t kTextCapacity = 200;

// The codes have gaps, for example at 37, 102 and 110, so a row's position is not its code and
// Description has to compare the numbers.
constexpr std::pair<int, const char*> kDescriptions[] = {
    {0, "Function call succeeded"},
    {1, "Invalid handle"},
    {2, "Register read error"},
    {3, "Register write error"},
    {4, "Freeing resources error"},
    {5, "Freeing channel error"},
    {6, "Freeing bandwith error"},
    {7, "Read block error"},
    {8, "Write block error"},
    {9, "No image"},
    {10, "Timeout"},
    {11, "Invalid arguments supplied"},
    {12, "Not supported"},
    {13, "Attach buffers error"},
    {14, "Overlapped result"},
    {15, "Memory allocation error"},
    {16, "DLL context is NULL"},
    {17, "DLL context is non zero"},
    {18, "DLL context exists"},
    {19, "Too many devices connected"},
    {20, "Camera context error"},
    {21, "Unknown hardware"},
    {22, "Invalid TM file"},
    {23, "Invalid TM tag"},
    {24, "Incomplete TM"},
    {25, "Bus reset error"},
    {26, "Not implemented"},
    {27, "Shading is too bright"},
    {28, "Shading is too dark"},
    {29, "Gain is too low"},
    {30, "Invalid sensor defect correction list"},
    {31, "Error while sensor defect correction list reallocation"},
    {32, "Invalid pixel list"},
    {33, "Invalid Flash File System"},
    {34, "Invalid profile"},
    {35, "Invalid calibration"},
    {36, "Invalid buffer"},
    {38, "Invalid data"},
    {39, "Timing generator is busy"},
    {40, "Wrong operation open/write/read/close"},
    {41, "Acquisition already started"},
    {42, "Old version of device driver installed to the system."},
    {43, "To get error code please call GetLastError function."},
    {44, "Data cannot be processed"},
    {45, "Acquisition is stopped. It needs to be started to perform operation."},
    {46, "Acquisition has been stopped with an error."},
    {47, "Input ICC profile missing or corrupted"},
    {48, "Output ICC profile missing or corrupted"},
    {49, "Device not ready to operate"},
    {50, "Shading is too contrast"},
    {51, "Module already initialized"},
    {52, "Application does not have enough privileges (one or more app)"},
    {53, "Installed driver is not compatible with current software"},
    {54, "TM file was not loaded successfully from resources"},
    {55, "Device has been reset, abnormal initial state"},
    {56, "No Devices Found"},
    {57, "Resource (device) or function locked by mutex"},
    {58, "Buffer provided by user is too small"},
    {59, "Could not initialize processor."},
    {60, "The object/module/procedure/process being referred to has not been started."},
    {61, "Resource not found(could be processor, file, item...)."},
    {100, "Unknown parameter"},
    {101, "Wrong parameter value"},
    {103, "Wrong parameter type"},
    {104, "Wrong parameter size"},
    {105, "Input buffer is too small"},
    {106, "Parameter is not supported"},
    {107, "Parameter info not supported"},
    {108, "Data format is not supported"},
    {109, "Read only parameter"},
    {111, "This camera does not support currently available bandwidth"},
    {112, "FFS file selector is invalid or NULL"},
    {113, "FFS file not found"},
    {114, "Parameter value cannot be set (might be out of range or invalid)."},
    {115, "Safe buffer policy is not supported. E.g. when transport target is set to GPU (GPUDirect)."},
    {116, "GPUDirect is not available. E.g. platform isn't supported or CUDA toolkit isn't installed."},
    {201, "Processing error - other"},
    {202, "Error while image processing."},
    {203, "Input format is not supported for processing."},
    {204, "Output format is not supported for processing."},
    {205, "Parameter value is out of range"},
};
// Adding or dropping a row stops the build until this count is changed too. It checks the number
// of rows only, not whether a code appears twice.
static_assert(std::size(kDescriptions) == 81, "the library describes 81 statuses");

// For a code without a row, such as 37, the text loses the method's name, but code() still gives
// 37.
[[noreturn]] void Throw(int code, const std::string& method) {
  throw veAPIplus_Exception(veAPIplus_Exception::Text(code, method), code);
}

}  // namespace

// Searches the table from the top. The pointer refers to a string literal, so it stays valid for
// the whole run and must not be freed.
const char* veAPIplus_Exception::Description(int code) {
  for (const auto& [known, description] : kDescriptions) {
    if (known == code) {
      return description;
    }
  }
  return nullptr;
}

std::string veAPIplus_Exception::Text(int code, const std::string& method) {
  const char* description = Description(code);
  if (description == nullptr) {
    return "(missing_error_description)";
  }
  // The fixed part of the text takes 21 characters. "Invalid handle" (14) with "Close" (5) counts
  // as 45 here and gives a text of 40. Description and method may have 173 characters together;
  // from 174 on the sum reaches 200 and the placeholder is returned instead.
  if (std::strlen(description) + method.size() + 26 >= kTextCapacity) {
    return "(descr_too_long)";
  }
  return Format("%s (veAPIplus_Camera::%s)", description, method.c_str());
}

veAPIplus_Image::veAPIplus_Image() {
  std::memset(&descriptor_, 0, sizeof descriptor_);
  // Has to follow the zero fill, which would wipe it. The fill also leaves the buffer pointer
  // null, the case CopyTo tests for.
  descriptor_.size = kVeImageRecordSize;
}

std::uint32_t veAPIplus_Image::GetBytesPerPixel() const {
  const std::uint32_t bytes = VeBytesPerPixel(descriptor_.format);
  if (bytes == 0) {
    Throw(kDataFormatNotSupported, "GetBytesPerPixel");
  }
  return bytes;
}

// The padding is added after the halving and is not halved itself. For format 6, width 640,
// padding 8 and height 480 this is (320 + 8) x 480 = 157440 pixels, times the bytes per pixel. An
// odd width rounds down. A format without a size throws through GetBytesPerPixel.
std::size_t veAPIplus_Image::BufferSize() const {
  std::size_t width = descriptor_.width;
  if (descriptor_.format == 1 || descriptor_.format == 6) {
    width /= 2;
  }
  return std::size_t{GetBytesPerPixel()} * (width + descriptor_.padding_x) * descriptor_.height;
}

// Everything that can throw here as a veAPIplus_Exception comes before the first write to the
// target, so a target keeps its old image when the format has no size or memory runs out.
void veAPIplus_Image::CopyTo(veAPIplus_Image& target) const {
  const std::size_t size = BufferSize();
  std::vector<std::uint8_t> copy;
  try {
    copy.resize(size);
  } catch (const std::bad_alloc&) {
    Throw(kMemoryAllocationError, "CopyTo");
  }
  // resize has filled the copy with zeros, so a null source buffer gives a zeroed image and a
  // source shorter than the computed size leaves zeros at the end. The smaller of the two sizes
  // keeps the copy inside both buffers.
  if (descriptor_.buffer != nullptr) {
    std::memcpy(copy.data(), descriptor_.buffer, std::min<std::size_t>(size, descriptor_.buffer_size));
  }
  target.descriptor_ = descriptor_;
  target.owned_ = std::move(copy);
  // The descriptor copied above still points at the source's pixels, so pointer and size must be
  // replaced afterwards. The size becomes the computed one, which can differ from the source's
  // buffer_size.
  target.descriptor_.buffer = target.owned_.data();
  target.descriptor_.buffer_size = target.owned_.size();
  target.owns_buffer_ = true;
}

veAPIplus_Camera::~veAPIplus_Camera() {
  if (handle_ != 0) {
    // The status is dropped because an exception leaving a destructor would end the program. Call
    // Close first to learn of a failure.
    library_.veCloseDevice(handle_);
  }
}

void veAPIplus_Camera::Check(int status, const std::string& method) const {
  if (status != kVeOk) {
    Throw(status, method);
  }
}

void veAPIplus_Camera::RequireOpen(const std::string& method) const {
  if (handle_ == 0) {
    Throw(kInvalidHandle, method);
  }
}

// Shared end of the open methods. handle_ is written only after both checks, so a failed open does
// not change it.
void veAPIplus_Camera::Open(int status, VeHandle opened, const char* method) {
  Check(status, method);
  if (opened == 0) {
    Throw(kInvalidHandle, method);  // success without a handle is no open camera
  }
  handle_ = opened;
}

void veAPIplus_Camera::OpenByID(std::uint32_t index) {
  VeHandle opened = 0;
  // Kept as a statement of its own: the library must have filled `opened` before it is passed on
  // by value, and the order in which arguments are evaluated is not fixed.
  const int status = library_.veOpenDevice(index, &opened);
  Open(status, opened, "OpenByID");
}

// A null or empty text is refused before the library is called. `how` selects what the text is
// matched against.
void veAPIplus_Camera::OpenBy(int how, const char* text, const char* method) {
  if (text == nullptr || *text == '\0') {
    // The library's own message names the method in full, so the text carries the class twice.
    Throw(kWrongParameterValue, std::string("veAPIplus_Camera::") + method + "()");
  }
  VeHandle opened = 0;
  const int status = library_.veOpenDeviceBy(how, text, &opened);
  Open(status, opened, method);
}

void veAPIplus_Camera::OpenBySN(const char* serial) {
  OpenBy(kVeOpenBySerial, serial, "OpenBySN");
}

void veAPIplus_Camera::OpenByPath(const char* path) {
  OpenBy(kVeOpenByInstancePath, path, "OpenByPath");
}

void veAPIplus_Camera::OpenByLocation(const char* location) {
  OpenBy(kVeOpenByLocationPath, location, "OpenByLocation");
}

void veAPIplus_Camera::Close() {
  if (handle_ == 0) {
    return;
  }
  const int status = library_.veCloseDevice(handle_);
  // Cleared before the status is checked, so that after a failed close the object counts as closed
  // and the destructor does not close the same handle again.
  handle_ = 0;
  Check(status, "Close");
}

std::string veAPIplus_Camera::ReadText(const char* parameter, std::size_t size, const std::string& method) {
  RequireOpen(method);
  // The buffer has one byte more than the library is told of. With size 100 it holds 101 bytes,
  // and the last stays zero, so a text that fills all 100 is still terminated. The returned string
  // ends at the first zero byte.
  std::vector<char> buffer(size + 1, '\0');
  Check(library_.veGetParamString(handle_, parameter, buffer.data(), static_cast<std::uint32_t>(size)),
        method);
  return buffer.data();
}

std::string veAPIplus_Camera::GetCameraName(std::size_t size) {
  return ReadText("device_name", size, "GetCameraName");
}
std::string veAPIplus_Camera::GetDeviceId() {
  return ReadText("device_id", 100, "GetDeviceId");
}
std::string veAPIplus_Camera::GetVersionMCU1(std::size_t size) {
  return ReadText("version_mcu1", size, "GetVersionMCU1");
}
std::string veAPIplus_Camera::GetVersionMCU2(std::size_t size) {
  return ReadText("version_mcu2", size, "GetVersionMCU2");
}
std::string veAPIplus_Camera::GetVersionMCU3(std::size_t size) {
  return ReadText("version_mcu3", size, "GetVersionMCU3");
}
std::string veAPIplus_Camera::GetVersionFPGA1(std::size_t size) {
  return ReadText("version_fpga1", size, "GetVersionFPGA1");
}
std::string veAPIplus_Camera::GetVersionXMLMAN(std::size_t size) {
  return ReadText("version_xmlman", size, "GetVersionXMLMAN");
}

// The parameter goes into the method text, so an error on a closed camera reads "Invalid handle
// (veAPIplus_Camera::GetVEAPIParamStr - device_name)".
std::string veAPIplus_Camera::GetVEAPIParamStr(const char* name, std::size_t size) {
  return ReadText(name, size, Format("%s - %s", "GetVEAPIParamStr", name));
}

void veAPIplus_Camera::SetVEAPIParamStr(const char* name, const char* value, std::uint32_t length) {
  // Built before RequireOpen so that the error for a closed camera names the parameter as well.
  const std::string method = Format("%s - %s", "SetVEAPIParamStr", name);
  RequireOpen(method);
  Check(library_.veSetParamString(handle_, name, value, length), method);
}

void veAPIplus_Camera::SetFFSAccessKey(std::uint32_t key) {
  RequireOpen("SetFFSAccessKey");
  // The cast keeps the bit pattern: 0xFFFFFFFF reaches the library as -1.
  Check(library_.veSetParamInt(handle_, "ffs_access_key", static_cast<int>(key)), "SetFFSAccessKey");
}

// The name must not be null, since its length is measured here. The length leaves out the
// terminating zero: "a.bin" is passed as 5.
void veAPIplus_Camera::SetFFSFileName(const char* name) {
  RequireOpen("SetFFSFileName");
  Check(library_.veSetParamString(handle_, "ffs_file_name", name,
                                  static_cast<std::uint32_t>(std::strlen(name))),
        "SetFFSFileName");
}

// Unlike ReadText, the library writes straight into the caller's buffer, which must hold `size`
// bytes. No terminating zero is added, so the content must not be taken for a C string.
void veAPIplus_Camera::GetReadFileFFS(char* buffer, std::uint32_t size) {
  RequireOpen("GetReadFileFFS");
  Check(library_.veGetParamString(handle_, "read_file_ffs", buffer, size), "GetReadFileFFS");
}

}  // namespace ostrel
