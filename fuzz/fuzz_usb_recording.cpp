// A USB recording support is sent: read, and replayed against requests of its own calls, whatever it holds.
#include <string>

#include "platform/usb3_recording.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::vector<ostrel::Usb3RecordedCall> calls =
        ostrel::ParseUsb3Recording(std::string(reinterpret_cast<const char*>(data), size));
    for (const ostrel::Usb3RecordedCall& call : calls) {
      if (call.out.size() > ostrel::kMaxUsb3CallData || call.in.size() > ostrel::kMaxUsb3CallData) {
        __builtin_trap();  // no call carries more than the bound
      }
      if (!ostrel::SameUsb3Request(call, call)) {
        __builtin_trap();
      }
      ostrel::DescribeUsb3Request(call);
      ostrel::EncodeUsb3Call(call);
    }
  } catch (const ostrel::Error&) {
    // refused with its reason
  }
  return 0;
}
