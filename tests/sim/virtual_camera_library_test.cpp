/*
 * Drives the simulated camera library through its C-style calls and compares the status codes and
 * returned values with what a scenario file prescribes. The fixture builds a platform from the
 * two-camera scenario for each test, and OpenFirst supplies a handle to the first camera. Tests
 * that need their own world write an XML file to a temporary folder and build a platform from
 * that. State is checked across handles too: a test writes through one handle, closes it, opens
 * another and reads the value back.
 */
#include "sim/virtual_camera_library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_platform.h"
#include "support/scenario_builder.h"
#include "support/temp_folder.h"

namespace ostrel::sim {
namespace {

using testing_support::FixturePath;

// The camera library as the program sees it: through the port of a simulated platform.
class VirtualCameraLibraryTest : public testing::Test {
 protected:
  VirtualCameraLibraryTest()
      : platform_(FixturePath("sim/two_cameras.xml")), library_(*platform_.ports().camera) {}

  // Uses EXPECT rather than ASSERT because a function with a return value cannot contain ASSERT. A
  // failed open is therefore reported, but the test goes on with whatever the handle holds, which
  // starts as 0.
  VeHandle OpenFirst() {
    VeHandle handle = 0;
    EXPECT_EQ(
        library_.veOpenDeviceBy(kVeOpenByLocationPath, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", &handle), 0);
    return handle;
  }

  // Returns the text and hands the status back through the pointer, so that a caller can check
  // both. The buffer starts zeroed, so a call that writes nothing gives an empty string, and the
  // conversion stops at the first NUL.
  std::string Text(VeHandle handle, const char* name, int* status) {
    char buffer[260] = {};
    *status = library_.veGetParamString(handle, name, buffer, sizeof buffer);
    return buffer;
  }

  // Must stay declared before library_, since members are initialised in declaration order and the
  // reference is taken from this platform's ports.
  SimPlatform platform_;
  CameraLibrary& library_;
};

TEST_F(VirtualCameraLibraryTest, EnumeratesAndAnswersDeviceInfoWithoutOpening) {
  std::uint32_t count = 0;
  ASSERT_EQ(library_.veGetNumberDevices(&count), 0);
  EXPECT_EQ(count, 2u);

  char text[260];
  std::uint32_t size = sizeof text;
  int type = 0;
  ASSERT_EQ(library_.veGetDeviceInfo(1, "device_sn", text, &size, &type), 0);
  EXPECT_STREQ(text, "87654321");
  EXPECT_EQ(type, kVeInfoTypeString);
  // The size goes in by pointer and the call may have changed it, so it is set back to the full
  // buffer before the next use.
  size = sizeof text;
  // The instance path is an unknown parameter for veGetDeviceInfo, here on camera 1, while
  // veGetDeviceInfoString answers it, here on camera 0.
  EXPECT_EQ(library_.veGetDeviceInfo(1, "device_inst_path", text, &size, &type), kVeUnknownParameter);
  ASSERT_EQ(library_.veGetDeviceInfoString(0, "device_inst_path", text, sizeof text), 0);
  EXPECT_STREQ(text, "\\\\?\\usb#vid_2d5c&pid_0301#12345678#{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(library_.veGetDeviceInfoString(0, "width", text, sizeof text), kVeWrongParameterType);
  // Indices start at 0, so with two cameras the index 2 is the first one out of range.
  EXPECT_NE(library_.veGetDeviceInfoString(2, "device_sn", text, sizeof text), 0) << "no third camera";
}

// One read and its expected outcome. The as_int flag picks veGetParamInt or veGetParamString; text
// or value is compared only when status is 0. A string case with status 0 needs a non-null text,
// because it is compared with a std::string.
struct ParamCase {
  const char* name;
  bool as_int;
  int status;
  const char* text;
  int value;
};

class ParamReadTest : public VirtualCameraLibraryTest, public testing::WithParamInterface<ParamCase> {};

TEST_P(ParamReadTest, AnswersWithTheScenarioValueOrStatus) {
  const VeHandle handle = OpenFirst();
  if (GetParam().as_int) {
    // Starts at a value that no case expects, so an output left unwritten by a successful call
    // fails the comparison.
    int value = -1;
    EXPECT_EQ(library_.veGetParamInt(handle, GetParam().name, &value), GetParam().status);
    if (GetParam().status == 0) {
      EXPECT_EQ(value, GetParam().value);
    }
  } else {
    int status = -1;
    const std::string text = Text(handle, GetParam().name, &status);
    EXPECT_EQ(status, GetParam().status);
    if (GetParam().status == 0) {
      EXPECT_EQ(text, GetParam().text);
    }
  }
  EXPECT_EQ(library_.veCloseDevice(handle), 0);
}

// The width appears twice to pin the type check: 2048 as an integer, a wrong-type status as a
// string. The version_fpga1 pair shows the opposite, a status of 106 whichever type is asked for,
// and version_mcu1 shows a name that is not known at all.
INSTANTIATE_TEST_SUITE_P(Params, ParamReadTest,
                         testing::Values(ParamCase{"device_name", false, 0, "PE013MG", 0},
                                         ParamCase{"device_user_id", false, 0, "", 0},
                                         ParamCase{"width", true, 0, nullptr, 2048},
                                         ParamCase{"sensor_bit_depth:max", true, 0, nullptr, 12},
                                         ParamCase{"width", false, kVeWrongParameterType, nullptr, 0},
                                         ParamCase{"hw_revision", true, kVeWrongParameterType, nullptr, 0},
                                         ParamCase{"version_fpga1", false, 106, nullptr, 0},
                                         ParamCase{"version_fpga1", true, 106, nullptr, 0},
                                         ParamCase{"version_mcu1", false, kVeUnknownParameter, nullptr, 0}));

TEST_F(VirtualCameraLibraryTest, HeldCameraAndCountedHandles) {
  VeHandle handle = 0;
  EXPECT_EQ(library_.veOpenDeviceBy(kVeOpenByLocationPath, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)", &handle),
            16);
  // A refused open leaves the handle at 0.
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(library_.veOpenDeviceBy(kVeOpenByLocationPath, "nowhere", &handle), kVeNoDevicesFound);

  const VeHandle first = OpenFirst();
  VeHandle again = 0;
  // Opens the same camera by serial while the handle opened by location path is still in use. The
  // second open must succeed with a different handle value.
  EXPECT_EQ(library_.veOpenDeviceBy(kVeOpenBySerial, "12345678", &again), 0)
      << "a second handle of this program";
  EXPECT_NE(again, first);
  // The downcast holds only while the camera port is a VirtualCameraLibrary; any other
  // implementation behind the port would make it undefined behaviour.
  EXPECT_EQ(static_cast<VirtualCameraLibrary&>(library_).OpenHandles(), 2u);
  EXPECT_EQ(library_.veCloseDevice(first), 0);
  // A closed handle is refused, and the repeated close must not touch the other handle, which
  // still closes with 0 on the next line.
  EXPECT_EQ(library_.veCloseDevice(first), kVeInvalidHandle);
  EXPECT_EQ(library_.veCloseDevice(again), 0);
  EXPECT_EQ(static_cast<VirtualCameraLibrary&>(library_).OpenHandles(), 0u);
}

// Global because the callback is a plain function taking just the percentage, with no context
// argument to carry a destination. A test must clear it before use.
std::vector<int> ffs_progress;
void RecordFfsProgress(int percent) {
  ffs_progress.push_back(percent);
}

TEST_F(VirtualCameraLibraryTest, FlashFileSystemBehindTheAccessKey) {
  VeHandle handle = OpenFirst();
  // The length is given explicitly because the third byte is NUL; built from the literal alone,
  // the string would end after two bytes.
  const std::string image("\x01\x02\x00\x03", 4);
  char read[8] = {};
  // The preconditions are met one by one, each failure having its own status: 114 until the right
  // key is set, 112 until a file is named, then 113 for reading a file that was never written.
  EXPECT_EQ(library_.veSetParamString(handle, "write_file_ffs", image.data(), 4), 114) << "no key yet";
  EXPECT_EQ(library_.veSetParamInt(handle, "ffs_access_key", 0x12345678), 0);
  EXPECT_EQ(library_.veSetParamString(handle, "write_file_ffs", image.data(), 4), 114) << "a wrong key";
  EXPECT_EQ(library_.veSetParamInt(handle, "ffs_access_key", 0x5645464B), 0);
  EXPECT_EQ(library_.veSetParamString(handle, "write_file_ffs", image.data(), 4), 112) << "no file named";
  EXPECT_EQ(library_.veSetParamString(handle, "ffs_file_name", "File_FW_FPGA2", 13), 0);
  EXPECT_EQ(library_.veGetParamString(handle, "read_file_ffs", read, 4), 113) << "not written yet";
  ffs_progress.clear();
  // The function's address travels in the string argument, with a length of 0. RecordFfsProgress
  // must keep the signature the library calls it with, as the casts remove any compiler check.
  EXPECT_EQ(library_.veSetParamString(
                handle, "api_progress_callback",
                reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(&RecordFfsProgress)), 0),
            0);
  EXPECT_EQ(library_.veSetParamString(handle, "write_file_ffs", image.data(), 4), 0);
  // Compared right after the write returns, so the five reports must have been delivered by then.
  EXPECT_EQ(ffs_progress, (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(library_.veCloseDevice(handle), 0);

  handle = OpenFirst();
  EXPECT_EQ(library_.veSetParamInt(handle, "ffs_access_key", 0x5645464B), 0);
  EXPECT_EQ(library_.veSetParamString(handle, "ffs_file_name", "File_FW_FPGA2", 13), 0);
  // Filled with a non-zero byte so that the zeros after the four stored bytes can only come from
  // the read itself.
  std::fill(std::begin(read), std::end(read), 'x');
  EXPECT_EQ(library_.veGetParamString(handle, "read_file_ffs", read, 8), 0) << "the file stays in the world";
  EXPECT_EQ(std::string(read, 8), std::string("\x01\x02\x00\x03\0\0\0\0", 8)) << "zeros past its end";
  EXPECT_EQ(library_.veCloseDevice(handle), 0);
}

// A camera that reloads after an FPGA image leaves the list for its time and is found again; other files
// leave it listed.
TEST(VirtualCameraLibraryReload, AnFpgaImageTakesTheCameraAwayForItsTime) {
  testing_support::TempFolder folder;
  SimPlatform platform(folder.Write(
      "world.xml", testing_support::ScenarioXml(testing_support::CameraXml(
                       "12345678", "RL031MC", "PCIROOT(0)", "<fpga_reload away_ms='300'/>", "PCIe"))));
  CameraLibrary& library = *platform.ports().camera;
  VeHandle handle = 0;
  ASSERT_EQ(library.veOpenDeviceBy(kVeOpenByLocationPath, "PCIROOT(0)", &handle), 0);
  ASSERT_EQ(library.veSetParamInt(handle, "ffs_access_key", 0x5645464B), 0);
  std::uint32_t count = 0;
  // The user file goes first, while the camera is still listed, and must leave the count at 1. The
  // FPGA image then brings it to 0.
  for (const char* file : {"File_User", "File_FW_FPGA1"}) {
    ASSERT_EQ(library.veSetParamString(handle, "ffs_file_name", file, std::strlen(file)), 0);
    ASSERT_EQ(library.veSetParamString(handle, "write_file_ffs", "\x01\x02", 2), 0);
    ASSERT_EQ(library.veGetNumberDevices(&count), 0);
    EXPECT_EQ(count, std::strcmp(file, "File_User") == 0 ? 1u : 0u) << file;
  }
  library.veCloseDevice(handle);
  // Longer than the scenario's 300 ms, leaving 100 ms to spare. If away_ms is raised, this wait
  // must grow with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(library.veGetNumberDevices(&count), 0);
  EXPECT_EQ(count, 1u) << "back after its time";
}

TEST_F(VirtualCameraLibraryTest, WrittenValuesPersistAndLibrarySettingsAreRemembered) {
  VeHandle handle = OpenFirst();
  EXPECT_EQ(library_.veSetParamString(handle, "device_user_id", "line-3 left", 11), 0);
  EXPECT_EQ(library_.veSetParamString(handle, "width", "1", 1), kVeWrongParameterType);
  EXPECT_EQ(library_.veSetParamInt(handle, "exposure", 1500), 0);
  EXPECT_EQ(library_.veCloseDevice(handle), 0);

  // A fresh handle shows that the values are kept by the simulated camera and not by the handle
  // that wrote them.
  handle = OpenFirst();
  int status = -1;
  EXPECT_EQ(Text(handle, "device_user_id", &status), "line-3 left");
  int exposure = 0;
  EXPECT_EQ(library_.veGetParamInt(handle, "exposure", &exposure), 0);
  EXPECT_EQ(exposure, 1500);
  EXPECT_EQ(library_.veCloseDevice(handle), 0);

  // Handle 0 stands for the library itself here: the setting is written and read back with no
  // camera open.
  EXPECT_EQ(library_.veSetParamInt(0, "cam_enum_golden_enabled", 1), 0);
  int setting = 0;
  EXPECT_EQ(library_.veGetParamInt(0, "cam_enum_golden_enabled", &setting), 0);
  EXPECT_EQ(setting, 1);
}

// The selector decides what image_correction_value means, so it must be set before each access.
// Selector 3 makes the value the defect type, and selector 2 then makes it the count for that
// type. Type 0 gives 3, type 1 gives 0 and type 2 gives 1.
TEST_F(VirtualCameraLibraryTest, DefectCountsThroughTheSelectorProtocol) {
  const VeHandle handle = OpenFirst();
  const std::uint32_t expected[] = {3, 0, 1};
  for (int type = 0; type < 3; ++type) {
    ASSERT_EQ(library_.veSetParamInt(handle, "image_correction_selector", 3), 0);
    ASSERT_EQ(library_.veSetParamInt(handle, "image_correction_value", type), 0);
    ASSERT_EQ(library_.veSetParamInt(handle, "image_correction_selector", 2), 0);
    int count = -1;
    ASSERT_EQ(library_.veGetParamInt(handle, "image_correction_value", &count), 0);
    EXPECT_EQ(count, static_cast<int>(expected[type])) << "type " << type;
  }
  EXPECT_EQ(library_.veCloseDevice(handle), 0);
}

TEST_F(VirtualCameraLibraryTest, StreamsFrameNumbersWithGapsRestartsAndTimeouts) {
  const VeHandle handle = OpenFirst();
  VeImage image{};
  image.size = kVeImageRecordSize;
  EXPECT_EQ(library_.veGetImage(handle, 100, &image), 45) << "no image before the start";
  ASSERT_EQ(library_.veStartAcquisition(handle), 0);
  std::vector<std::uint32_t> frames;
  std::vector<int> statuses;
  // Eight calls give seven frames and one timeout. Calls one to six return 1, 2, 3, 6, 7 and 1,
  // with frames 4 and 5 missing and the numbering restarting after 7; call seven times out, and
  // call eight returns 2.
  for (int i = 0; i < 8; ++i) {
    const int status = library_.veGetImage(handle, 20, &image);
    statuses.push_back(status);
    if (status == 0) {
      frames.push_back(image.frame_number);
    }
  }
  EXPECT_EQ(frames, (std::vector<std::uint32_t>{1, 2, 3, 6, 7, 1, 2}));
  EXPECT_EQ(statuses[6], 10) << "the seventh call times out";
  EXPECT_EQ(image.width, 2048u);
  EXPECT_EQ(image.height, 1088u);
  ASSERT_NE(image.buffer, nullptr);
  // One byte per pixel: 2048 times 1088 is 2228224 bytes. The record still describes the last call
  // of the loop, which succeeded.
  EXPECT_EQ(image.buffer_size, 2048u * 1088u);
  EXPECT_EQ(library_.veStopAcquisition(handle), 46) << "injected failure";
  EXPECT_EQ(library_.veCloseDevice(handle), 0);
}

TEST(VirtualCameraLibraryErrors, LibraryWideFailure) {
  testing_support::TempFolder folder;
  const std::string file = folder.Write("w.xml", R"(<ostrel_scenario>
    <camera_library><error call="veGetNumberDevices" status="12"/></camera_library>
    <camera><param name="device_sn">1</param></camera></ostrel_scenario>)");
  SimPlatform platform(file);
  // Starts at 7 so that the later check for 0 proves that the failing call resets the count.
  std::uint32_t count = 7;
  EXPECT_EQ(platform.ports().camera->veGetNumberDevices(&count), 12);
  EXPECT_EQ(count, 0u);
  // This scenario defines no registry values, so the lookup gives no value rather than an empty
  // string.
  EXPECT_EQ(platform.ports().registry->ReadString("Software\\Velmora\\API_SoftwarePackage", "Version"),
            std::nullopt);
}

TEST(VirtualCameraLibraryErrors, RegistryValuesComeFromTheScenario) {
  SimPlatform platform(FixturePath("sim/two_cameras.xml"));
  EXPECT_EQ(platform.ports().registry->ReadString("Software\\Velmora\\API_SoftwarePackage", "Version"),
            "4.19.02");
}

}  // namespace
}  // namespace ostrel::sim
