// A tiny camera library with one camera, exporting the 13 entry points by name.
#include <cstring>

#include "platform/veapi_abi.h"

namespace {

// Needs room for the terminating NUL too: "12345678" takes 9 bytes, so a size of 8 returns 105 and
// leaves the buffer untouched.
int CopyOut(const char* text, char* buffer, uint32_t size) {
  if (std::strlen(text) + 1 > size) {
    return 105;  // input buffer is too small
  }
  std::strcpy(buffer, text);
  return 0;
}

constexpr uintptr_t kHandle = 0x51;
// State of the whole process: veSetParamInt stores it and veGetParamInt returns it. Closing the
// device does not reset it.
int g_exposure = 0;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int veGetNumberDevices(uint32_t* count) {
  *count = 1;
  return 0;
}

// A bad index returns before anything is written. After that check *type becomes 2 even when the
// name is unknown and the result is 100.
__attribute__((visibility("default"))) int veGetDeviceInfo(uint32_t index, const char* name, char* buffer,
                                                           uint32_t* size, int* type) {
  if (index != 0) {
    return 11;
  }
  *type = 2;
  if (std::strcmp(name, "device_sn") == 0) {
    return CopyOut("12345678", buffer, *size);
  }
  return 100;
}

__attribute__((visibility("default"))) int veGetDeviceInfoString(uint32_t index, const char* name,
                                                                 char* buffer, uint32_t size) {
  if (index == 0 && std::strcmp(name, "device_name") == 0) {
    return CopyOut("PE013MG", buffer, size);
  }
  return 100;
}

// Selector and text must both match. On 57 *handle keeps its old value, whereas veOpenDevice
// writes 0 when it fails.
__attribute__((visibility("default"))) int veOpenDeviceBy(int selector, const char* text, uintptr_t* handle) {
  if (selector == 3 && std::strcmp(text, "LOC") == 0) {
    *handle = kHandle;
    return 0;
  }
  return 57;
}

__attribute__((visibility("default"))) int veOpenDevice(uint32_t index, uintptr_t* handle) {
  *handle = index == 0 ? kHandle : 0;
  return index == 0 ? 0 : 11;
}

__attribute__((visibility("default"))) int veCloseDevice(uintptr_t handle) {
  return handle == kHandle ? 0 : 1;
}

__attribute__((visibility("default"))) int veGetParamString(uintptr_t handle, const char* name, char* buffer,
                                                            uint32_t size) {
  if (handle != kHandle) {
    return 1;
  }
  return std::strcmp(name, "device_type") == 0 ? CopyOut("U3V", buffer, size) : 100;
}

__attribute__((visibility("default"))) int veSetParamString(uintptr_t handle, const char*, const char*,
                                                            uint32_t) {
  return handle == kHandle ? 0 : 1;
}

__attribute__((visibility("default"))) int veGetParamInt(uintptr_t handle, const char* name, int* value) {
  if (handle != kHandle) {
    return 1;
  }
  if (std::strcmp(name, "exposure") == 0) {
    *value = g_exposure;
    return 0;
  }
  return 100;
}

// Names other than exposure are accepted and dropped, so a set can return 0 for a parameter that
// veGetParamInt then answers with 100.
__attribute__((visibility("default"))) int veSetParamInt(uintptr_t handle, const char* name, int value) {
  if (handle != kHandle) {
    return 1;
  }
  if (std::strcmp(name, "exposure") == 0) {
    g_exposure = value;
  }
  return 0;
}

__attribute__((visibility("default"))) int veStartAcquisition(uintptr_t handle) {
  return handle == kHandle ? 0 : 1;
}

__attribute__((visibility("default"))) int veStopAcquisition(uintptr_t handle) {
  return handle == kHandle ? 0 : 1;
}

// The caller must put 264 into image->size first. The count lives in the caller's struct, so frame
// numbers rise only while the same struct is passed again.
__attribute__((visibility("default"))) int veGetImage(uintptr_t handle, uint32_t, ostrel::VeImage* image) {
  if (handle != kHandle || image->size != 264) {
    return 11;
  }
  image->frame_number += 1;
  return 0;
}
}
