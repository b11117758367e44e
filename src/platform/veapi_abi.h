#pragma once

// The C entry points the camera library file exports, looked up by name when the file is loaded.
// The types are the plain C forms of the CameraLibrary calls.

#include <stdint.h>

#include "platform/camera_library.h"

extern "C" {
typedef int (*veGetNumberDevices_fn)(uint32_t* count);
typedef int (*veGetDeviceInfo_fn)(uint32_t index, const char* name, char* buffer, uint32_t* size, int* type);
typedef int (*veGetDeviceInfoString_fn)(uint32_t index, const char* name, char* buffer, uint32_t size);
typedef int (*veOpenDeviceBy_fn)(int selector, const char* text, uintptr_t* handle);
typedef int (*veOpenDevice_fn)(uint32_t index, uintptr_t* handle);
typedef int (*veCloseDevice_fn)(uintptr_t handle);
typedef int (*veGetParamString_fn)(uintptr_t handle, const char* name, char* buffer, uint32_t size);
typedef int (*veSetParamString_fn)(uintptr_t handle, const char* name, const char* text, uint32_t length);
typedef int (*veGetParamInt_fn)(uintptr_t handle, const char* name, int* value);
typedef int (*veSetParamInt_fn)(uintptr_t handle, const char* name, int value);
typedef int (*veStartAcquisition_fn)(uintptr_t handle);
typedef int (*veStopAcquisition_fn)(uintptr_t handle);
typedef int (*veGetImage_fn)(uintptr_t handle, uint32_t timeout_ms, ostrel::VeImage* image);
}
