/*
 * Turns recorded calls into lines of JSON and back, and compares or describes their requests.
 * ReadUsb3Recording checks and loads a file and hands its text to ParseUsb3Recording, which checks
 * the header line and then builds one call from each further line. The field helpers there bound
 * what they read and end in Refuse, which throws with the line number. The encoder and the parser
 * must agree on key names, some of which depend on the call: the same member is "length" for a
 * control transfer and "capacity" for a bulk read. Nothing is kept between calls.
 */
#include "platform/usb3_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/ascii_text.h"
#include "util/error.h"
#include "util/fixed_text.h"

namespace ostrel {

namespace {

using Json = nlohmann::json;

// Two lower-case digits a byte, the high half first: the bytes 0x01 0xAF become "01af".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

[[noreturn]] void Refuse(std::size_t line, const std::string& reason) {
  throw Error(Format("Not a USB recording: line %zu %s", line, reason.c_str()));
}

std::vector<std::uint8_t> Bytes(const Json& entry, const char* key, std::size_t line) {
  std::vector<std::uint8_t> bytes;
  // The encoder leaves out empty data, so a missing key reads back as no bytes.
  if (!entry.contains(key)) {
    return bytes;
  }
  if (!entry[key].is_string()) {
    Refuse(line, Format("has a \"%s\" that is no text", key));
  }
  const std::string& text = entry[key].get_ref<const std::string&>();
  // Checked before decoding: an even length keeps text[i + 1] inside the text, and the size limit
  // bounds the memory used.
  if (text.size() % 2 != 0 || text.size() / 2 > kMaxUsb3CallData) {
    Refuse(line, Format("has a \"%s\" of %zu digits (an even number, at most %zu bytes)", key, text.size(),
                        kMaxUsb3CallData));
  }
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = AsciiHexValue(text[i]);
    const int low = AsciiHexValue(text[i + 1]);
    if (high < 0 || low < 0) {
      Refuse(line, Format("has a \"%s\" with a character that is no hexadecimal digit", key));
    }
    // For "1f" the halves are 1 and 15, giving 1 * 16 + 15 = 31.
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// An integer field within [least, most]; `fallback` when it is not there.
template <typename T>
T Number(const Json& entry, const char* key, long long least, long long most, std::size_t line,
         T fallback = 0) {
  // Which keys a line has depends on its call, so a missing number is no error and leaves the
  // fallback.
  if (!entry.contains(key)) {
    return fallback;
  }
  // A number written with a fraction, such as 2.0, is a floating-point value to the JSON library
  // and is refused here.
  if (!entry[key].is_number_integer()) {
    Refuse(line, Format("has a \"%s\" that is no whole number", key));
  }
  // An unsigned value too large for long long turns negative here and then falls below the lower
  // bound, which is 0 for the fields read in this code.
  const long long value = entry[key].get<long long>();
  if (value < least || value > most) {
    Refuse(line, Format("has a \"%s\" of %lld, outside %lld to %lld", key, value, least, most));
  }
  return static_cast<T>(value);
}

std::string Text(const Json& entry, const char* key, std::size_t line) {
  if (!entry.contains(key)) {
    return {};
  }
  if (!entry[key].is_string() || entry[key].get_ref<const std::string&>().size() > 4096) {
    Refuse(line, Format("has a \"%s\" that is no text of at most 4096 characters", key));
  }
  return entry[key].get<std::string>();
}

// The call names a recording may hold. The parser refuses other names, so a call newly written by
// the recorder needs an entry here as well.
const char* const kCalls[] = {"enumerate", "open",  "control",    "bulk_write", "bulk_read",   "read_end",
                              "speed",     "abort", "clear_halt", "reset",      "check_access"};

}  // namespace

Usb3RecordedCall Usb3ControlRequest(const std::string& device, std::uint8_t request_type,
                                    std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                    std::span<const std::uint8_t> data) {
  Usb3RecordedCall call;
  call.call = "control";
  call.device = device;
  call.request_type = request_type;
  call.request = request;
  call.value = value;
  call.index = index;
  call.length = static_cast<std::uint32_t>(data.size());
  // With bit 7 set (0xC0) the device sends, and the data is just a buffer to be filled: its size
  // is kept but not its contents, which would make equal requests look different. With the bit
  // clear (0x40) the bytes belong to the request.
  if ((request_type & 0x80) == 0) {
    call.out.assign(data.begin(), data.end());
  }
  return call;
}

std::string Usb3RecordingHeader() {
  return Json{{"format", kUsb3RecordingFormat}, {"version", kUsb3RecordingVersion}}.dump() + "\n";
}

// Writes only the keys that belong to the call, along with non-empty data and result. The JSON
// library escapes line breaks inside strings, so a call stays on a single line and the parser can
// split at newlines.
std::string EncodeUsb3Call(const Usb3RecordedCall& call) {
  Json entry{{"call", call.call}, {"t", call.t_ms}};
  if (!call.device.empty()) {
    entry["device"] = call.device;
  }
  if (call.call == "control") {
    entry["type"] = call.request_type;
    entry["request"] = call.request;
    entry["value"] = call.value;
    entry["index"] = call.index;
    entry["length"] = call.length;
    entry["transferred"] = call.count;
  }
  if (call.call == "bulk_write" || call.call == "bulk_read" || call.call == "abort" ||
      call.call == "clear_halt") {
    entry["endpoint"] = call.endpoint;
  }
  if (call.call == "bulk_read") {
    entry["capacity"] = call.length;
  }
  if (call.call == "bulk_write") {
    entry["written"] = call.count;
  }
  if (call.call == "bulk_read" || call.call == "read_end") {
    entry["id"] = call.id;
  }
  if (call.call == "open") {
    entry["overlapped"] = call.flag;
  }
  if (call.call == "enumerate") {
    entry["class"] = call.flag ? "controller" : "camera";
    Json interfaces = Json::array();
    for (const Usb3Driver::Interface& found : call.interfaces) {
      interfaces.push_back(
          {{"path", found.device_path}, {"location", found.location}, {"boot_loader", found.boot_loader}});
    }
    entry["interfaces"] = interfaces;
  }
  if (!call.out.empty()) {
    entry["out"] = Hex(call.out);
  }
  if (!call.in.empty()) {
    entry["in"] = Hex(call.in);
  }
  if (!call.result.empty()) {
    entry["result"] = call.result;
  }
  entry["status"] = call.status;
  return entry.dump() + "\n";
}

std::vector<Usb3RecordedCall> ParseUsb3Recording(const std::string& text) {
  if (text.size() > kMaxUsb3Recording) {
    throw Error(
        Format("Not a USB recording: it holds %zu bytes, more than %zu", text.size(), kMaxUsb3Recording));
  }
  std::vector<Usb3RecordedCall> calls;
  std::size_t number = 0;
  // Each round takes the text up to the next newline and moves start past it.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ++number;
    // A last line without its newline is refused even if it is valid JSON, since a cut could have
    // fallen anywhere in it.
    if (end == std::string::npos) {
      Refuse(number, "ends without its line end: the recording is cut short");
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // With the third argument false, bad JSON yields a discarded value instead of the library's
    // own exception, so the error can name the line.
    const Json entry = Json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) {
      Refuse(number, "is no JSON object");
    }
    // A missing format reads as empty text and a missing version as 0; neither matches, so a file
    // without a proper header fails here before a call is read.
    if (number == 1) {
      if (Text(entry, "format", number) != kUsb3RecordingFormat) {
        Refuse(number, Format("does not name the format \"%s\"", kUsb3RecordingFormat));
      }
      if (Number<int>(entry, "version", 0, 1 << 20, number) != kUsb3RecordingVersion) {
        Refuse(number, Format("names a version other than %d", kUsb3RecordingVersion));
      }
      continue;
    }
    Usb3RecordedCall call;
    call.call = Text(entry, "call", number);
    if (std::find(std::begin(kCalls), std::end(kCalls), call.call) == std::end(kCalls)) {
      Refuse(number, "names no call of the driver port");
    }
    call.device = Text(entry, "device", number);
    // At most a day in milliseconds: 24 * 60 * 60 * 1000 = 86400000.
    call.t_ms = Number<std::uint32_t>(entry, "t", 0, 86400000, number);
    call.request_type = Number<int>(entry, "type", 0, 255, number);
    call.request = Number<int>(entry, "request", 0, 255, number);
    call.value = Number<int>(entry, "value", 0, 65535, number);
    call.index = Number<int>(entry, "index", 0, 65535, number);
    call.endpoint = Number<int>(entry, "endpoint", 0, 255, number);
    // The key depends on the call, as in the encoder. A bulk read line with "length" instead of
    // "capacity" would get a length of 0.
    call.length = Number<std::uint32_t>(entry, call.call == "bulk_read" ? "capacity" : "length", 0,
                                        static_cast<long long>(kMaxUsb3CallData), number);
    call.count = Number<std::uint32_t>(entry, call.call == "bulk_write" ? "written" : "transferred", 0,
                                       static_cast<long long>(kMaxUsb3CallData), number);
    call.status = Number<int>(entry, "status", 0, 4095, number);
    // Up to 2^53 every whole number is exact in a double, the form in which many JSON readers hold
    // numbers.
    call.id = Number<std::uint64_t>(entry, "id", 0, 1ll << 53, number);
    call.out = Bytes(entry, "out", number);
    call.in = Bytes(entry, "in", number);
    call.result = Text(entry, "result", number);
    if (entry.contains("overlapped")) {
      // A value that is not a boolean counts as false and is not refused.
      call.flag = entry["overlapped"].is_boolean() && entry["overlapped"].get<bool>();
    }
    if (call.call == "enumerate") {
      const std::string kind = Text(entry, "class", number);
      if (kind != "controller" && kind != "camera") {
        Refuse(number, "names no interface class (controller or camera)");
      }
      // For an enumeration the flag means the interface class, so this replaces whatever
      // "overlapped" may have set.
      call.flag = kind == "controller";
      if (!entry.contains("interfaces") || !entry["interfaces"].is_array() ||
          entry["interfaces"].size() > 256) {
        Refuse(number, "has no list of at most 256 interfaces");
      }
      for (const Json& found : entry["interfaces"]) {
        if (!found.is_object()) {
          Refuse(number, "has an interface that is no JSON object");
        }
        call.interfaces.push_back({Text(found, "path", number), Text(found, "location", number),
                                   found.contains("boot_loader") && found["boot_loader"].is_boolean() &&
                                       found["boot_loader"].get<bool>()});
      }
    }
    // An outgoing request must carry exactly the bytes it announces: type 0x40 with length 4 needs
    // eight hexadecimal digits in "out". An incoming one announces a length without sending data
    // and is exempt.
    if (call.call == "control" && (call.request_type & 0x80) == 0 && call.out.size() != call.length) {
      Refuse(number, "sends a data stage of another length than its \"length\"");
    }
    calls.push_back(std::move(call));
  }
  // Only an empty text leaves the count at 0. A file with just the header is valid and gives an
  // empty list.
  if (number == 0) {
    throw Error("Not a USB recording: the file is empty");
  }
  return calls;
}

std::vector<Usb3RecordedCall> ReadUsb3Recording(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe; the check for
  // a regular file then refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw Error("The USB recording " + path + " cannot be opened");
  }
  struct stat status {};
  // Asks the open descriptor and not the path, so the file checked is the one read. The size is
  // bounded before memory is set aside for it.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > kMaxUsb3Recording) {
    close(fd);
    throw Error("The USB recording " + path + " is no regular file of at most 64 MB");
  }
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  // A read may return fewer bytes than asked for, so it repeats until the text is full, the file
  // ends or a read fails.
  for (ssize_t got; done < text.size() && (got = read(fd, text.data() + done, text.size() - done)) > 0;) {
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  // Drops the zero bytes left over if less was read than the size promised. Bytes added to the
  // file after the size was taken are not read.
  text.resize(done);
  try {
    return ParseUsb3Recording(text);
  } catch (const Error& error) {
    // The parser does not know the file, so the path is added to its message on a line of its own.
    throw Error(std::string(error.what()) + "\n" + path);
  }
}

// The flag counts only for open and enumerate, where it is part of the request. The id is left
// out, so the same read compares equal whatever number it was given.
bool SameUsb3Request(const Usb3RecordedCall& a, const Usb3RecordedCall& b) {
  return a.call == b.call && a.device == b.device && a.request_type == b.request_type &&
         a.request == b.request && a.value == b.value && a.index == b.index && a.endpoint == b.endpoint &&
         a.length == b.length && a.out == b.out && (a.call != "open" || a.flag == b.flag) &&
         (a.call != "enumerate" || a.flag == b.flag);
}

std::string DescribeUsb3Request(const Usb3RecordedCall& call) {
  std::string text = call.call;
  if (call.call == "control") {
    text += Format(" type 0x%02X request 0x%02X value 0x%X index 0x%X length %u", call.request_type,
                   call.request, call.value, call.index, call.length);
  } else if (call.call == "bulk_write" || call.call == "bulk_read" || call.call == "abort" ||
             call.call == "clear_halt") {
    text += Format(" endpoint 0x%02X", call.endpoint);
    if (call.call == "bulk_read") {
      text += Format(" capacity %u", call.length);
    }
  } else if (call.call == "open") {
    text += call.flag ? " overlapped" : " synchronous";
  } else if (call.call == "enumerate") {
    text += call.flag ? " controller" : " camera";
  }
  if (!call.out.empty()) {
    // Shows at most the first 32 bytes: data of 40 bytes gives 64 digits followed by "... (40
    // bytes)".
    const std::vector<std::uint8_t> head(call.out.begin(),
                                         call.out.begin() + std::min<std::size_t>(call.out.size(), 32));
    text += " out " + Hex(head) + (call.out.size() > 32 ? Format("... (%zu bytes)", call.out.size()) : "");
  }
  return text + (call.device.empty() ? "" : " of " + call.device);
}

}  // namespace ostrel
