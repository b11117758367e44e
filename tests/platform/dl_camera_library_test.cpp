#include "platform/dl_camera_library.h"
#include "diagnostics/host_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/scoped_env.h"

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
                "The camera library libveapi-missing.so could not be loaded in the library path (", 0),
            0u)
      << library.LoadProblem();
  DlCameraLibrary loaded(TEST_VEAPI_FILE);
  EXPECT_EQ(loaded.LoadProblem(), "");
}

// The library is looked for where the setting says (when set), then in the software package's install
// folder, then in the loader's path; the first usable one is taken, and when none is, the problem names
// every place.
TEST(DlCameraLibraryTest, IsLookedForInTheSettingThenThePackageFolderThenTheLoaderPath) {
  MemoryRegistry registry;
  {
    const testing_support::ScopedEnv unset("OSTREL_CAMERA_LIBRARY", nullptr);
    EXPECT_EQ(CameraLibraryPlaces(registry), std::vector<std::string>{"libveapi.so"});
    registry.Set("Software\\Velmora\\DovUvorede\\Examples", "Path", "/opt/velmora");
    EXPECT_EQ(CameraLibraryPlaces(registry),
              (std::vector<std::string>{"/opt/velmora/lib/libveapi.so", "libveapi.so"}));
  }
  const testing_support::ScopedEnv chosen("OSTREL_CAMERA_LIBRARY", "/srv/veapi/libveapi.so");
  EXPECT_EQ(
      CameraLibraryPlaces(registry),
      (std::vector<std::string>{"/srv/veapi/libveapi.so", "/opt/velmora/lib/libveapi.so", "libveapi.so"}));

  testing::internal::CaptureStdout();
  DlCameraLibrary second({"/nonexistent/libveapi.so", TEST_VEAPI_FILE, "/nonexistent/other.so"});
  DlCameraLibrary none({"/nonexistent/libveapi.so", TEST_VEAPI_INCOMPLETE_FILE, "libveapi-missing.so"});
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(second.loaded());
  EXPECT_EQ(second.LoadProblem(), "") << "a library was found";
  EXPECT_FALSE(none.loaded());
  const std::string problem = none.LoadProblem();
  EXPECT_EQ(problem.rfind("The camera library /nonexistent/libveapi.so could not be loaded (", 0), 0u)
      << problem;
  EXPECT_NE(problem.find("\nThe camera library " + std::string(TEST_VEAPI_INCOMPLETE_FILE) +
                         " could not be used (entry point "),
            std::string::npos)
      << problem;
  EXPECT_NE(
      problem.find("\nThe camera library libveapi-missing.so could not be loaded in the library path ("),
      std::string::npos)
      << problem;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 4) << "a line for each place that failed";
}

INSTANTIATE_TEST_SUITE_P(Files, UnloadableLibraryTest,
                         testing::Values("/nonexistent/libveapi.so", "garbage", TEST_VEAPI_INCOMPLETE_FILE));

// Three places that fail, one a file that exists but is no library: each is on a line of its own with the
// loader's reason, and none is said to be missing when it is there. Cut to the finding's details, whole
// places go and their number is said.
TEST(DlCameraLibraryTest, EveryPlaceThatFailedIsALineWithTheLoadersReason) {
  const std::string deep = "/nonexistent/" + std::string(15, 'v') + "/libveapi.so";
  testing::internal::CaptureStdout();
  DlCameraLibrary none({deep, "/etc/passwd", "libveapi-missing.so"});
  testing::internal::GetCapturedStdout();
  const std::string problem = none.LoadProblem();
  EXPECT_EQ(problem,
            "The camera library " + deep + " could not be loaded (" + deep +
                ": cannot open shared object file: No such file or directory)\n"
                "The camera library /etc/passwd could not be loaded (/etc/passwd: invalid ELF header)\n"
                "The camera library libveapi-missing.so could not be loaded in the library path "
                "(libveapi-missing.so: cannot open shared object file: No such file or directory)");
  EXPECT_EQ(problem.find("not found"), std::string::npos);

  const std::string details = LibraryPlaces(problem);
  EXPECT_LE(details.size(), 299u);
  EXPECT_EQ(details, problem.substr(0, problem.rfind('\n')) + "\n(1 more places not shown)");
}

}  // namespace
}  // namespace ostrel
