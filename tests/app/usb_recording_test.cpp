// The recording of a session at the USB3 driver port: a cut or hostile recording is refused with its reason,
// and what the recorder writes reads back as it was. (usb_recording_test.py records and replays sessions.)
#include <gtest/gtest.h>

#include "platform/usb3_recording.h"
#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel {
namespace {

TEST(Usb3RecordingFormatTest, CutAndHostileRecordingsAreRefusedWithTheirReason) {
  const std::string header = Usb3RecordingHeader();
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "the file is empty"},
      {header.substr(0, header.size() - 1), "cut short"},
      {"{\"format\":\"other\",\"version\":1}\n", "does not name the format"},
      {"{\"format\":\"ostrel-usb-recording\",\"version\":2}\n", "names a version other than 1"},
      {header + "not json\n", "line 2 is no JSON object"},
      {header + "{\"call\":\"format_disk\",\"status\":0}\n", "names no call"},
      {header + "{\"call\":\"control\",\"type\":64,\"length\":2,\"out\":\"0g\",\"status\":0}\n",
       "no hexadecimal"},
      {header + "{\"call\":\"control\",\"type\":64,\"length\":3,\"out\":\"00\",\"status\":0}\n",
       "another length"},
      {header + "{\"call\":\"bulk_read\",\"capacity\":99999999,\"status\":0}\n", "outside 0 to"},
      {header + "{\"call\":\"control\",\"type\":300,\"status\":0}\n", "outside 0 to 255"},
      {header + "{\"call\":\"enumerate\",\"class\":\"camera\"}\n", "no list of at most 256 interfaces"},
  };
  for (const auto& test : cases) {
    const std::string thrown = testing_support::ThrownText([&] { ParseUsb3Recording(test.text); });
    EXPECT_NE(thrown.find(test.reason), std::string::npos) << test.text << "\n" << thrown;
    EXPECT_EQ(thrown.rfind("Not a USB recording", 0), 0u) << thrown;
  }
  // What the recorder writes reads back as it was.
  Usb3RecordedCall call;
  call.call = "control";
  call.device = "\\\\?\\usb#vid_2d5c&pid_0301#12345678";
  call.request_type = 0x40;
  call.request = 0xB6;
  call.length = 2;
  call.out = {0x01, 0xFE};
  call.count = 2;
  const std::vector<Usb3RecordedCall> read = ParseUsb3Recording(header + EncodeUsb3Call(call));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(SameUsb3Request(read[0], call));
  EXPECT_EQ(read[0].count, 2u);
}

}  // namespace
}  // namespace ostrel
