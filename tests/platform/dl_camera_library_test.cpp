#include "platform/dl_camera_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace ostrel {
namespace {

TEST(DlCameraLibraryTest, CallsReachTheLoadedLibrary) {
  testing::internal::CaptureStdout();
  DlCameraLibrary library(TEST_VEAPI_FILE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(library.loaded());

  std::uint32_t count = 0;
  EXPECT_EQ(library.veGetNumberDevices(&count), 0);
  EXPECT_EQ(count, 1u);

  char text[260];
  std::uint32_t size = sizeof text;
  int type = 0;
  ASSERT_EQ(library.veGetDeviceInfo(0, "device_sn", text, &size, &type), 0);
  EXPECT_STREQ(text, "12345678");
  EXPECT_EQ(type, kVeInfoTypeString);
  ASSERT_EQ(library.veGetDeviceInfoString(0, "device_name", text, sizeof text), 0);
  EXPECT_STREQ(text, "PE013MG");

  VeHandle handle = 0;
  EXPECT_EQ(library.veOpenDeviceBy(kVeOpenByLocationPath, "OTHER", &handle), kVeResourceLocked);
  ASSERT_EQ(library.veOpenDeviceBy(kVeOpenByLocationPath, "LOC", &handle), 0);
  ASSERT_EQ(library.veGetParamString(handle, "device_type", text, sizeof text), 0);
  EXPECT_STREQ(text, "U3V");
  EXPECT_EQ(library.veSetParamInt(handle, "exposure", 1500), 0);
  int exposure = 0;
  EXPECT_EQ(library.veGetParamInt(handle, "exposure", &exposure), 0);
  EXPECT_EQ(exposure, 1500);
  EXPECT_EQ(library.veGetParamInt(handle, "nope", &exposure), kVeUnknownParameter);

  VeImage image{};
  image.size = kVeImageRecordSize;
  EXPECT_EQ(library.veStartAcquisition(handle), 0);
  EXPECT_EQ(library.veGetImage(handle, 2000, &image), 0);
  EXPECT_EQ(library.veGetImage(handle, 2000, &image), 0);
  EXPECT_EQ(image.frame_number, 2u);
  EXPECT_EQ(library.veStopAcquisition(handle), 0);
  EXPECT_EQ(library.veCloseDevice(handle), 0);
}

// A missing file, a file that is no library, and a library without the entry points all leave the
// program with no camera and one line that says why.
class UnloadableLibraryTest : public testing::TestWithParam<std::string> {};

TEST_P(UnloadableLibraryTest, ActsAsNoCameraAndSaysWhyOnce) {
  std::string file = GetParam();
  if (file == "garbage") {
    file = testing::TempDir() + "/garbage_veapi.so";
    std::ofstream(file) << "this is not a shared object";
  }
  testing::internal::CaptureStdout();
  DlCameraLibrary library(file);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(library.loaded());
  EXPECT_EQ(printed.rfind("Camera library " + file + " could not be loaded", 0), 0u) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_NE(library.LoadProblem().find("The camera library " + file), std::string::npos) << "for the report";

  std::uint32_t count = 99;
  EXPECT_EQ(library.veGetNumberDevices(&count), 0);
  EXPECT_EQ(count, 0u);
  VeHandle handle = 0;
  EXPECT_EQ(library.veOpenDeviceBy(kVeOpenByLocationPath, "LOC", &handle), kVeNoDevicesFound);
  EXPECT_EQ(handle, 0u);
}

// A bare name is looked for in the system's library path, and the finding says so.
TEST(DlCameraLibraryTest, ABareNameIsLookedForInTheLibraryPath) {
  testing::internal::CaptureStdout();
  DlCameraLibrary library("libveapi-missing.so");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(library.LoadProblem().rfind(
                "The camera library libveapi-missing.so was not found in the library path (", 0),
            0u)
      << library.LoadProblem();
  DlCameraLibrary loaded(TEST_VEAPI_FILE);
  EXPECT_EQ(loaded.LoadProblem(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, UnloadableLibraryTest,
                         testing::Values("/nonexistent/libveapi.so", "garbage", TEST_VEAPI_INCOMPLETE_FILE));

}  // namespace
}  // namespace ostrel
