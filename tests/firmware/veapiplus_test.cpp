/*
 * Exercises the wrapper that turns status codes of the camera library into exceptions with a text
 * and a code. The fixture puts a counting layer between the wrapper and the simulated library, so
 * a test can tell a call refused by the wrapper from one the library rejected. A camera object
 * moves between closed and open, and its getters and setters need it open. Message building and
 * image copying are checked without a device.
 */
#include "firmware/veapiplus.h"

#include <gtest/gtest.h>

#include "sim/sim_platform.h"
#include "support/scenario_builder.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

// Counts the calls that reach the library, to show which methods never call it.
class CountingLibrary : public CameraLibrary {
 public:
  // Keeps a reference and does not own the library, so the wrapped one must outlive this object.
  explicit CountingLibrary(CameraLibrary& inner) : inner_(inner) {}
  // The comma operator raises the counter before forwarding, so a call counts whether or not it
  // succeeds. The methods below do the same, and the library's status is returned unchanged.
  int veGetNumberDevices(std::uint32_t* count) override { return ++calls, inner_.veGetNumberDevices(count); }
  int veGetDeviceInfo(std::uint32_t i, const char* n, char* b, std::uint32_t* s, int* t) override {
    return ++calls, inner_.veGetDeviceInfo(i, n, b, s, t);
  }
  int veGetDeviceInfoString(std::uint32_t i, const char* n, char* b, std::uint32_t s) override {
    return ++calls, inner_.veGetDeviceInfoString(i, n, b, s);
  }
  int veOpenDeviceBy(int s, const char* t, VeHandle* h) override {
    return ++calls, inner_.veOpenDeviceBy(s, t, h);
  }
  int veOpenDevice(std::uint32_t i, VeHandle* h) override { return ++calls, inner_.veOpenDevice(i, h); }
  int veCloseDevice(VeHandle h) override { return ++calls, inner_.veCloseDevice(h); }
  int veGetParamString(VeHandle h, const char* n, char* b, std::uint32_t s) override {
    return ++calls, inner_.veGetParamString(h, n, b, s);
  }
  int veSetParamString(VeHandle h, const char* n, const char* t, std::uint32_t l) override {
    return ++calls, inner_.veSetParamString(h, n, t, l);
  }
  int veGetParamInt(VeHandle h, const char* n, int* v) override {
    return ++calls, inner_.veGetParamInt(h, n, v);
  }
  int veSetParamInt(VeHandle h, const char* n, int v) override {
    return ++calls, inner_.veSetParamInt(h, n, v);
  }
  int veStartAcquisition(VeHandle h) override { return ++calls, inner_.veStartAcquisition(h); }
  int veStopAcquisition(VeHandle h) override { return ++calls, inner_.veStopAcquisition(h); }
  int veGetImage(VeHandle h, std::uint32_t t, VeImage* i) override {
    return ++calls, inner_.veGetImage(h, t, i);
  }

  int calls = 0;

 private:
  CameraLibrary& inner_;
};

class VeApiPlusTest : public testing::Test {
 protected:
  // Prepares one camera whose read_file_ffs parameter answers with status 113, so a later read
  // fails with a reason the library supplied.
  VeApiPlusTest()
      : platform_(folder_.Write("w.xml", testing_support::ScenarioXml(testing_support::CameraXml(
                                             "12345678", "RL031MC", "LOC",
                                             "<param name='device_id'>DEV-7</param>"
                                             "<param name='read_file_ffs' status='113'/>")))),
        library_(*platform_.ports().camera),
        camera_(library_) {}

  // What a call throws: "text|code".
  template <typename Call>
  std::string Thrown(Call call) {
    // Only the wrapper's own exception is turned into text. Anything else escapes and fails the
    // test.
    try {
      call();
    } catch (const veAPIplus_Exception& error) {
      return std::string(error.what()) + "|" + std::to_string(error.code());
    }
    return "(nothing thrown)";
  }

  // The order of these members matters, since each is built from an earlier one. Destruction runs
  // backwards, so the camera goes first, while the library it refers to still exists.
  testing_support::TempFolder folder_;
  sim::SimPlatform platform_;
  CountingLibrary library_;
  veAPIplus_Camera camera_;
};

TEST_F(VeApiPlusTest, ClosedCameraFailsWithoutCallingTheLibrary) {
  EXPECT_EQ(Thrown([&] { camera_.GetCameraName(260); }),
            "Invalid handle (veAPIplus_Camera::GetCameraName)|1");
  EXPECT_EQ(Thrown([&] { camera_.SetFFSAccessKey(7); }),
            "Invalid handle (veAPIplus_Camera::SetFFSAccessKey)|1");
  // Closing a camera that was never opened neither throws nor reaches the library.
  camera_.Close();
  // Covers the two refused calls and the close. The open attempts below come after the count, so
  // it says nothing about them.
  EXPECT_EQ(library_.calls, 0);
  EXPECT_EQ(Thrown([&] { camera_.OpenBySN(""); }),
            "Wrong parameter value (veAPIplus_Camera::veAPIplus_Camera::OpenBySN())|101");
  EXPECT_EQ(Thrown([&] { camera_.OpenByPath(nullptr); }),
            "Wrong parameter value (veAPIplus_Camera::veAPIplus_Camera::OpenByPath())|101");
}

TEST_F(VeApiPlusTest, OpensReadsAndReportsTheLibrarysReasons) {
  EXPECT_EQ(Thrown([&] { camera_.OpenByLocation("nowhere"); }),
            "No Devices Found (veAPIplus_Camera::OpenByLocation)|56");
  // The failed open left the object closed and usable, so it can be opened again without further
  // steps.
  camera_.OpenByLocation("LOC");
  EXPECT_TRUE(camera_.IsOpen());
  EXPECT_EQ(camera_.GetCameraName(260), "RL031MC");
  EXPECT_EQ(camera_.GetDeviceId(), "DEV-7");
  EXPECT_EQ(camera_.GetVersionMCU1(260), "2.25");
  EXPECT_EQ(Thrown([&] { camera_.GetVersionMCU2(260); }),
            "Unknown parameter (veAPIplus_Camera::GetVersionMCU2)|100");
  // The general getter adds the parameter's name after the method's name, because the method alone
  // would not tell which read failed.
  EXPECT_EQ(Thrown([&] { camera_.GetVEAPIParamStr("nothing", 10); }),
            "Unknown parameter (veAPIplus_Camera::GetVEAPIParamStr - nothing)|100");
  char file[16];
  EXPECT_EQ(Thrown([&] { camera_.GetReadFileFFS(file, sizeof file); }),
            "FFS file not found (veAPIplus_Camera::GetReadFileFFS)|113");
  // These setters return nothing to compare. They pass by not throwing, as any exception would end
  // the test.
  camera_.SetFFSAccessKey(0x1234);
  camera_.SetFFSFileName("fw_cpu1");
  camera_.Close();
  EXPECT_FALSE(camera_.IsOpen());
  // The same object can be opened again after closing, here by index instead of location.
  camera_.OpenByID(0);
  EXPECT_TRUE(camera_.IsOpen());
}

TEST(VeApiPlusExceptionTest, Texts) {
  EXPECT_EQ(veAPIplus_Exception::Text(37, "X"), "(missing_error_description)");
  EXPECT_EQ(veAPIplus_Exception::Text(113, "GetReadFileFFS"),
            "FFS file not found (veAPIplus_Camera::GetReadFileFFS)");
  // The method name gets 156 characters, which brings 26 + 18 + 156 to 200 and is refused.
  // Dropping one character gives 199, and the full text is built again.
  const std::string long_method(200 - 26 - 18, 'm');  // "FFS file not found" is 18 characters
  EXPECT_EQ(veAPIplus_Exception::Text(113, long_method), "(descr_too_long)");
  EXPECT_NE(veAPIplus_Exception::Text(113, long_method.substr(1)), "(descr_too_long)");
  EXPECT_STREQ(veAPIplus_Exception::Description(205), "Parameter value is out of range");
}

TEST(VeApiPlusImageTest, SizesAndCopies) {
  veAPIplus_Image image;
  EXPECT_EQ(image.descriptor().size, 264u);
  EXPECT_FALSE(image.owns_buffer());
  image.descriptor().format = 1;
  image.descriptor().width = 100;
  image.descriptor().height = 10;
  // 100 by 10 pixels in format 1 take one byte each, 1000 bytes in all.
  EXPECT_EQ(image.BufferSize(), 2u * 50u * 10u);
  std::vector<std::uint8_t> pixels(image.BufferSize(), 7);
  // The image merely points at the vector's memory. The copy must allocate its own, which the
  // differing pointers below confirm.
  image.descriptor().buffer = pixels.data();
  image.descriptor().buffer_size = pixels.size();
  veAPIplus_Image copy;
  image.CopyTo(copy);
  EXPECT_TRUE(copy.owns_buffer());
  EXPECT_NE(copy.descriptor().buffer, image.descriptor().buffer);
  // Index 999 is the last of the 1000 bytes, so the copy reached the end of the buffer.
  EXPECT_EQ(static_cast<std::uint8_t*>(copy.descriptor().buffer)[999], 7);
  image.descriptor().format = 7;
  try {
    image.GetBytesPerPixel();
    // Reached only if no exception came, so a silent return cannot pass.
    FAIL();
  } catch (const veAPIplus_Exception& error) {
    EXPECT_STREQ(error.what(), "Data format is not supported (veAPIplus_Camera::GetBytesPerPixel)");
    EXPECT_EQ(error.code(), 108);
  }
}

}  // namespace
}  // namespace ostrel
