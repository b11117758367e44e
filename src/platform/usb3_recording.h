#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/usb3_driver.h"

namespace ostrel {

// A recording of a session at the USB3 driver port, one call a line in JSON (format "ostrel-usb-recording",
// version 1): its first line names the format, each further line one call with what was asked and what was
// answered. docs/usb-recording.md describes it. It holds the devices' paths and locations, which the
// diagnostic report holds too, and nothing else of the PC.
struct Usb3RecordedCall {
  std::string call;               // enumerate, open, control, bulk_write, bulk_read, read_end, speed, abort,
                                  // clear_halt, reset, check_access
  std::string device;             // the device path (the position for check_access)
  std::uint32_t t_ms = 0;         // since the call before it
  int request_type = 0;           // control
  int request = 0;                // control
  int value = 0;                  // control
  int index = 0;                  // control
  int endpoint = 0;               // bulk_write, bulk_read, abort, clear_halt
  std::uint32_t length = 0;       // control: its data stage; bulk_read: its capacity
  std::vector<std::uint8_t> out;  // the data sent
  int status = 0;                 // the answer: 0 or the error number
  std::uint32_t count = 0;        // control: transferred; bulk_write: written
  std::vector<std::uint8_t> in;   // the data answered
  bool flag = false;              // open: overlapped; enumerate: the controller driver's class
  std::string result;             // read_end: done, timeout or failed; speed: super, high or other
  std::uint64_t id = 0;           // a bulk read's number, on its bulk_read and its read_end
  std::vector<Usb3Driver::Interface> interfaces;  // enumerate
};

inline constexpr const char* kUsb3RecordingFormat = "ostrel-usb-recording";
inline constexpr int kUsb3RecordingVersion = 1;
// A recording is at most this large: the recorder stops at it (and says so), a reader refuses a larger one.
inline constexpr std::size_t kMaxUsb3Recording = 64u << 20;
// No call carries more data than this (the largest transfer of the transport is 64 KB).
inline constexpr std::size_t kMaxUsb3CallData = 1u << 20;

// The request of an endpoint-0 transfer on a device, as a recording holds it (the data stage is sent when the
// request goes to the device).
Usb3RecordedCall Usb3ControlRequest(const std::string& device, std::uint8_t request_type,
                                    std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                    std::span<const std::uint8_t> data);

// The first line of a recording, and one call's line; each ends with a newline.
std::string Usb3RecordingHeader();
std::string EncodeUsb3Call(const Usb3RecordedCall& call);

// The calls of a recording file; throws an Error that says why a file is no recording (not there, too
// large, another format or version, a line cut short or of the wrong shape, a field out of range).
std::vector<Usb3RecordedCall> ReadUsb3Recording(const std::string& path);
// The same from the file's text.
std::vector<Usb3RecordedCall> ParseUsb3Recording(const std::string& text);

// Whether two calls ask the same (call, device and every field of the request: setup fields, endpoint,
// length and the data sent); the answer and the time do not count.
bool SameUsb3Request(const Usb3RecordedCall& a, const Usb3RecordedCall& b);
// The request in words, for the line that names a difference: "control type 0x40 request 0xB6 value 0x0
// index 0x0 length 4 out 01020304 of 2-1".
std::string DescribeUsb3Request(const Usb3RecordedCall& call);

}  // namespace ostrel
