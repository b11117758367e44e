#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel {

// Handle of an opened camera; 0 means none. Handle 0 in the parameter calls addresses the library itself.
using VeHandle = std::uintptr_t;

// Image record handed to veGetImage: 264 bytes. The caller sets the size word to 264 before the first
// call; the library fills the rest. The frame number at byte offset 24 counts up by one per image sent.
struct VeImage {
  std::uint32_t size;          // 0: size of this record, 264
  std::uint32_t format;        // 4: image data format
  std::uint32_t width;         // 8
  std::uint32_t height;        // 12
  std::uint32_t padding_x;     // 16: horizontal padding in pixels
  std::uint32_t bits;          // 20: bits per pixel of the sensor data
  std::uint32_t frame_number;  // 24
  std::uint32_t status;        // 28
  std::uint64_t timestamp_us;  // 32
  void* buffer;                // 40: pixel data, owned by the caller or the library
  std::uint64_t buffer_size;   // 48
  std::uint8_t reserved[208];  // 56 .. 263
};
static_assert(sizeof(VeImage) == 264, "the image record is 264 bytes");
static_assert(offsetof(VeImage, frame_number) == 24, "the frame number sits at byte offset 24");

constexpr std::uint32_t kVeImageRecordSize = 264;

// Bytes per pixel of an image data format; 0 for a format the library does not know.
constexpr std::uint32_t VeBytesPerPixel(std::uint32_t format) {
  switch (format) {
    case 0:
    case 4:
    case 5:
    case 11:
    case 12:
      return 1;
    case 1:
    case 6:
    case 10:
    case 13:
    case 14:
      return 2;
    case 2:
      return 3;
    case 3:
    case 15:
    case 16:
      return 4;
    case 8:
      return 6;
    case 9:
      return 8;
    default:
      return 0;
  }
}

// Statuses the program gives a meaning to; every other non-zero status is the library's own.
// The progress routine a caller hands the library through the text parameter "api_progress_callback": the
// text pointer is the routine's address, the length 0. The library calls it with a percentage while it
// writes a flash file system file.
using VeProgressRoutine = void (*)(int percent);

constexpr int kVeOk = 0;
constexpr int kVeInvalidHandle = 1;
constexpr int kVeDllContextIsNull = 16;  // another application holds the camera
constexpr int kVeNoDevicesFound = 56;
constexpr int kVeResourceLocked = 57;  // another application holds the camera
constexpr int kVeUnknownParameter = 100;
constexpr int kVeWrongParameterType = 103;

// Selectors of veOpenDeviceBy.
constexpr int kVeOpenByInstancePath = 0;
constexpr int kVeOpenBySerial = 1;
constexpr int kVeOpenByLocationPath = 3;

// Type value of veGetDeviceInfo for a text answer.
constexpr int kVeInfoTypeString = 2;

// The maker's camera library: the 13 calls the program makes. Every call returns a status, 0 for success.
class CameraLibrary {
 public:
  virtual ~CameraLibrary() = default;

  // Why the library could not be loaded, a line for each place it was looked for; empty while it works.
  virtual std::string LoadProblem() const { return {}; }

  virtual int veGetNumberDevices(std::uint32_t* count) = 0;
  virtual int veGetDeviceInfo(std::uint32_t index, const char* name, char* buffer, std::uint32_t* size,
                              int* type) = 0;
  virtual int veGetDeviceInfoString(std::uint32_t index, const char* name, char* buffer,
                                    std::uint32_t size) = 0;
  virtual int veOpenDeviceBy(int selector, const char* text, VeHandle* handle) = 0;
  virtual int veOpenDevice(std::uint32_t index, VeHandle* handle) = 0;
  virtual int veCloseDevice(VeHandle handle) = 0;
  virtual int veGetParamString(VeHandle handle, const char* name, char* buffer, std::uint32_t size) = 0;
  virtual int veSetParamString(VeHandle handle, const char* name, const char* text, std::uint32_t length) = 0;
  virtual int veGetParamInt(VeHandle handle, const char* name, int* value) = 0;
  virtual int veSetParamInt(VeHandle handle, const char* name, int value) = 0;
  virtual int veStartAcquisition(VeHandle handle) = 0;
  virtual int veStopAcquisition(VeHandle handle) = 0;
  virtual int veGetImage(VeHandle handle, std::uint32_t timeout_ms, VeImage* image) = 0;
};

}  // namespace ostrel
