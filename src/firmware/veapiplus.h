#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/camera_library.h"

namespace ostrel {

// A failed camera library call of the wrapper: the library's description of the status and the method.
class veAPIplus_Exception : public std::runtime_error {
 public:
  veAPIplus_Exception(const std::string& text, int code) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

  // "<description> (veAPIplus_Camera::<method>)", "(descr_too_long)" or "(missing_error_description)".
  static std::string Text(int code, const std::string& method);
  // The library's description of a status, or null for a status it does not describe.
  static const char* Description(int code);

 private:
  int code_;
};

// The image record of a camera object: the library's 264-byte descriptor and its pixel buffer.
class veAPIplus_Image {
 public:
  veAPIplus_Image();

  VeImage& descriptor() { return descriptor_; }
  const VeImage& descriptor() const { return descriptor_; }
  bool owns_buffer() const { return owns_buffer_; }

  // Bytes per pixel of the descriptor's format; throws error 108 for a format without a size.
  std::uint32_t GetBytesPerPixel() const;
  // Bytes per pixel x (width + horizontal padding) x height; the width is halved for formats 1 and 6.
  std::size_t BufferSize() const;
  // Copies the descriptor and makes a copy of the pixel buffer that the target owns.
  void CopyTo(veAPIplus_Image& target) const;

 private:
  VeImage descriptor_;
  std::vector<std::uint8_t> owned_;
  bool owns_buffer_ = false;
};

// One camera of the camera library, for the API updater: each method makes one call and turns a non-zero
// status into a veAPIplus_Exception. Methods that need an open camera fail with status 1 while it is closed,
// without calling the library.
class veAPIplus_Camera {
 public:
  explicit veAPIplus_Camera(CameraLibrary& library) : library_(library) {}
  ~veAPIplus_Camera();
  veAPIplus_Camera(const veAPIplus_Camera&) = delete;
  veAPIplus_Camera& operator=(const veAPIplus_Camera&) = delete;

  void OpenByID(std::uint32_t index);
  void OpenBySN(const char* serial);
  void OpenByPath(const char* path);
  void OpenByLocation(const char* location);
  void Close();
  bool IsOpen() const { return handle_ != 0; }

  std::string GetCameraName(std::size_t size);
  std::string GetDeviceId();
  std::string GetVersionMCU1(std::size_t size);
  std::string GetVersionMCU2(std::size_t size);
  std::string GetVersionMCU3(std::size_t size);
  std::string GetVersionFPGA1(std::size_t size);
  std::string GetVersionXMLMAN(std::size_t size);
  std::string GetVEAPIParamStr(const char* name, std::size_t size);
  void SetVEAPIParamStr(const char* name, const char* value, std::uint32_t length);
  void SetFFSAccessKey(std::uint32_t key);
  void SetFFSFileName(const char* name);
  // Reads the flash file system file chosen with SetFFSFileName into the buffer.
  void GetReadFileFFS(char* buffer, std::uint32_t size);

  veAPIplus_Image& image() { return image_; }
  // The receive timeout for images, 1000 ms.
  std::uint32_t timeout_ms() const { return timeout_ms_; }

 private:
  void Check(int status, const std::string& method) const;
  void RequireOpen(const std::string& method) const;
  void Open(int status, VeHandle opened, const char* method);
  // Opens by serial number, instance path or location path; an empty text is a wrong parameter value.
  void OpenBy(int how, const char* text, const char* method);
  std::string ReadText(const char* parameter, std::size_t size, const std::string& method);

  CameraLibrary& library_;
  VeHandle handle_ = 0;
  std::uint32_t timeout_ms_ = 1000;
  veAPIplus_Image image_;
};

}  // namespace ostrel
