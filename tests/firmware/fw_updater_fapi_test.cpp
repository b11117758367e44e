/*
 * Runs the FAPI updater against a simulated camera and checks what ends up in the camera's files,
 * what is printed and reported as progress, and which text is thrown on failure. Load builds the
 * world and the updater, ProtectedFile supplies an image whose plain bytes stay in plain_, and Run
 * makes the call while capturing stdout and leaving the exception text in thrown_. The tests
 * compare the stored file with plain_ and expect no open handle once an operation ends. Refusals
 * come from a table whose rows alter an otherwise valid update.
 */
#include "firmware/fw_updater_fapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "platform/settings.h"
#include "sim/image_builder.h"
#include "sim/sim_platform.h"
#include "sim/virtual_camera_library.h"
#include "support/scenario_builder.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

using testing_support::ThrownText;

// The mask keeps one byte, since an XOR of two bytes is promoted to int; the buffer holds two
// digits and the terminator.
std::string Hex(int byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte & 0xFF);
  return text;
}

// An RL camera of the simulated world and an updater on it, as the update flow fills one.
class FapiUpdaterTest : public testing::Test {
 protected:
  // The updater is built on ports owned by platform_, so the platform comes first and must outlive
  // it. `extra` goes into the camera's XML and is how a test makes a parameter or a library call
  // fail.
  void Load(const std::string& extra = "") {
    platform_ = std::make_unique<sim::SimPlatform>(folder_.Write(
        "w.xml",
        testing_support::ScenarioXml(testing_support::CameraXml("45678901", "RL031MC", "LOC-RL", extra))));
    updater_ = std::make_unique<FW_Updater_FAPI>(*platform_->ports().camera, *platform_->ports().settings);
    updater_->access_key = Hex32Setting(settings::kFfsAccessKey);
    updater_->SelectCameraByLocation("LOC-RL");
    // percents_ is never cleared, so it collects the progress of successive calls; an exact
    // comparison has to come right after the first update.
    updater_->progress = [this](int percent, std::uint32_t user) {
      percents_.push_back(percent);
      EXPECT_EQ(user, 7u);
    };
    updater_->user_value = 7;
  }
  // A protected image file of `size` plain bytes.
  std::string ProtectedFile(std::size_t size) {
    // plain_ is overwritten, so it describes the latest image built and nothing older. Byte 3 is 3
    // * 13 + 5 = 44, or 0x2C; the values wrap at 256.
    plain_.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
      plain_[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    const std::vector<std::uint8_t> image = sim::MakeProtectedImage(plain_);
    return folder_.Write("fw.bin", std::string(image.begin(), image.end()));
  }
  std::vector<std::uint8_t> FileInCamera(const std::string& name) {
    const MutexLock lock(platform_->world().mutex());
    return platform_->world().cameras().at(0).ffs_files[name];
  }
  void AlterFileInCamera(const std::string& name, std::initializer_list<std::size_t> positions) {
    const MutexLock lock(platform_->world().mutex());
    for (const std::size_t at : positions) {
      // XOR with a nonzero value is certain to change the byte, and doing it twice at one position
      // would restore it, so successive calls need different positions. at() throws for a position
      // past the end.
      platform_->world().cameras().at(0).ffs_files[name].at(at) ^= 0x5A;
    }
  }
  std::size_t OpenHandles() {
    return static_cast<sim::VirtualCameraLibrary*>(platform_->ports().camera)->OpenHandles();
  }
  // Runs the call with the running log captured.
  std::string Run(const std::function<void()>& call) {
    // GoogleTest allows one stdout capture at a time, so calls to Run must not nest. The exception
    // becomes text first, so the capture is ended even when the call throws.
    testing::internal::CaptureStdout();
    thrown_ = ThrownText(call);
    return testing::internal::GetCapturedStdout();
  }

  testing_support::TempFolder folder_;
  std::unique_ptr<sim::SimPlatform> platform_;
  std::unique_ptr<FW_Updater_FAPI> updater_;
  std::vector<std::uint8_t> plain_;
  std::vector<int> percents_;
  std::string thrown_;
};

TEST_F(FapiUpdaterTest, WritesTheFpga2FileReadsItBackAndCompares) {
  Load();
  updater_->firmware_kind = 11;
  updater_->file_name = ProtectedFile(1000);
  const std::string printed = Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, "(nothing thrown)");
  EXPECT_EQ(FileInCamera("File_FW_FPGA2"), plain_) << "the descrambled image, without its verification word";
  EXPECT_NE(printed.find("Camera SN:45678901, Model:RL031MC, FPGA1:V1.18\n"), std::string::npos);
  EXPECT_NE(printed.find("Erasing/Writing...\nErase/Write done OK  \nVerifying...\nRead done OK  \n"
                         "Compare done OK  \nOperation done OK  \n"),
            std::string::npos)
      << printed;
  // The first five values are the quarters of the write, halved and rounded down: 25 gives 12 and
  // 75 gives 37. The verification then adds the closing 100.
  EXPECT_EQ(percents_, (std::vector<int>{0, 12, 25, 37, 50, 100})) << "the write is the first half";
  EXPECT_EQ(OpenHandles(), 0u);

  // Verification alone finds what changed in the camera since.
  AlterFileInCamera("File_FW_FPGA2", {3, 500, 999});
  // The kind and file name are still set from the update, so the same image is compared again.
  const std::string verify = Run([&] { updater_->VerifyFirmware(); });
  EXPECT_EQ(thrown_, "Verifying of written firmware failed (different content).");
  // Byte 3 was written as 0x2C and now reads 0x2C ^ 0x5A = 0x76, so the line names position 3,
  // expected x2C and read x76.
  EXPECT_NE(verify.find("Compare error: at position:3 expected:x" + Hex(plain_[3]) + " read:x" +
                        Hex(plain_[3] ^ 0x5A) + " \n"),
            std::string::npos);
  EXPECT_EQ(std::count(verify.begin(), verify.end(), '\n') - 2, 4)
      << verify;  // 3 compare lines, "Verifying..."
  EXPECT_EQ(OpenHandles(), 0u);

  // These 19 positions miss the three altered before, so the earlier differences stand and the
  // total is 3 + 19 = 22.
  AlterFileInCamera("File_FW_FPGA2",
                    {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28});
  const std::string many = Run([&] { updater_->VerifyFirmware(); });
  std::size_t lines = 0;
  for (std::size_t at = many.find("Compare error"); at != std::string::npos;
       at = many.find("Compare error", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 17u) << "22 differences, 17 lines";
}

TEST_F(FapiUpdaterTest, SizesAndValueTexts) {
  Load();
  updater_->firmware_kind = 1;
  updater_->file_name = ProtectedFile(1000);  // 1004 bytes
  // fw_stop cuts the image at 500 bytes; the 2000 used next lies beyond its end, and the 1000
  // plain bytes are stored without padding.
  updater_->fw_stop = 500;
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(FileInCamera("File_FW_CPU1").size(), 500u);
  updater_->fw_stop = 2000;
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(FileInCamera("File_FW_CPU1").size(), 1000u);

  updater_->firmware_kind = 301;
  updater_->fw_stop = 0;
  updater_->is_protected = false;
  updater_->serial_text = true;
  // file_name carries the value itself here instead of a path. The digits are taken as hexadecimal
  // and stored lowest byte first, so 12345678 becomes 78 56 34 12.
  updater_->file_name = "12345678";
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, "(nothing thrown)");
  EXPECT_EQ(FileInCamera("FileSN"), (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
  updater_->serial_text = false;
  updater_->hex = true;
  updater_->firmware_kind = 302;
  updater_->file_name = "0A0B0C";
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(FileInCamera("FileDeviceVersion"), (std::vector<std::uint8_t>{0x0C, 0x0B, 0x0A}));
}

struct Refusal {
  const char* name;
  std::string scenario_extra;
  // Runs after a valid update has been set up, so a row states just its deviation; rows whose
  // failure comes from the scenario leave it empty.
  std::function<void(FW_Updater_FAPI&, testing_support::TempFolder&)> setup;
  const char* thrown;
};

class FapiRefusalTest : public FapiUpdaterTest, public testing::WithParamInterface<Refusal> {};

// Every refusal names its reason, and the camera is closed again.
TEST_P(FapiRefusalTest, ThrowsItsTextAndClosesTheCamera) {
  Load(GetParam().scenario_extra);
  updater_->firmware_kind = 10;
  updater_->file_name = ProtectedFile(64);
  GetParam().setup(*updater_, folder_);
  Run([&] { updater_->UpdateFirmware(); });
  EXPECT_EQ(thrown_, GetParam().thrown);
  EXPECT_EQ(OpenHandles(), 0u);
}

// A status on a parameter fails that parameter's transfer; an error on a call fails the library
// call itself. ReadBackFails gets through the write and fails in the verification that follows. A
// wrong key is noticed at the write, whereas KeyRefused fails while the key is being set.
INSTANTIATE_TEST_SUITE_P(
    Cases, FapiRefusalTest,
    testing::Values(Refusal{"KindWithoutFile", "",
                            [](FW_Updater_FAPI& u, testing_support::TempFolder&) {
                              u.firmware_kind = 7;
                              // The path does not exist either, yet the unsupported kind is what
                              // gets reported: the kind is checked before the file is loaded.
                              u.file_name = "/nonexistent/never-read.bin";
                            },
                            "Unsupported file-type selection for this camera."},
                    Refusal{"NoFileName", "",
                            [](FW_Updater_FAPI& u, testing_support::TempFolder&) { u.file_name.clear(); },
                            "Invalid filename"},
                    Refusal{"MissingFile", "",
                            [](FW_Updater_FAPI& u, testing_support::TempFolder&) {
                              u.file_name = "/nonexistent/fw.bin";
                            },
                            "LoadFile - Can not open fw file"},
                    Refusal{"BadChecksum", "",
                            [](FW_Updater_FAPI& u, testing_support::TempFolder& folder) {
                              // 68 bytes is the length of a good file here, 64 plain bytes and a
                              // 4-byte word, so it is the checksum that fails and not the size.
                              u.file_name = folder.Write("bad.bin", std::string(68, 'x'));
                            },
                            "Error file checksum"},
                    Refusal{"BadHexText", "",
                            [](FW_Updater_FAPI& u, testing_support::TempFolder&) {
                              u.hex = true;
                              u.file_name = "0xZZ";
                            },
                            "Error parsing hex"},
                    Refusal{"WrongAccessKey", "",
                            [](FW_Updater_FAPI& u, testing_support::TempFolder&) { u.access_key = 1; },
                            "Parameter value cannot be set (might be out of range or invalid). "
                            "(veAPIplus_Camera::SetVEAPIParamStr - write_file_ffs)"},
                    Refusal{"WriteFails", "<param name='write_file_ffs' status='46'/>",
                            [](FW_Updater_FAPI&, testing_support::TempFolder&) {},
                            "Acquisition has been stopped with an error. (veAPIplus_Camera::SetVEAPIParamStr "
                            "- write_file_ffs)"},
                    Refusal{"KeyRefused", "<error call='veSetParamInt' status='114'/>",
                            [](FW_Updater_FAPI&, testing_support::TempFolder&) {},
                            "Parameter value cannot be set (might be out of range or invalid). "
                            "(veAPIplus_Camera::SetFFSAccessKey)"},
                    Refusal{"ReadBackFails", "<param name='read_file_ffs' status='113'/>",
                            [](FW_Updater_FAPI&, testing_support::TempFolder&) {},
                            "FFS file not found (veAPIplus_Camera::GetReadFileFFS)"},
                    Refusal{"OpenFails", "<error call='veOpenDeviceBy' status='56'/>",
                            [](FW_Updater_FAPI&, testing_support::TempFolder&) {},
                            "No Devices Found (veAPIplus_Camera::OpenByLocation)"}),
    [](const testing::TestParamInfo<Refusal>& param_info) { return param_info.param.name; });

TEST_F(FapiUpdaterTest, VersionsByKindAndTheOperationsItDoesNotHave) {
  Load("<param name='version_xmlman'>1.4</param>");
  updater_->firmware_kind = 10;
  std::string version;
  Run([&] { version = updater_->GetCurrentFirmwareVersion(260); });
  EXPECT_EQ(version, "1.18");
  const std::pair<std::int32_t, const char*> refused[] = {
      {100, "Not implemented yet"},
      {7, "FW_Updater_FAPI:GetCurrentFirmwareVersion: Unsupported firmware type"}};
  for (const auto& [kind, text] : refused) {
    updater_->firmware_kind = kind;
    Run([&] { updater_->GetCurrentFirmwareVersion(260); });
    EXPECT_EQ(thrown_, text);
    EXPECT_EQ(OpenHandles(), 0u);
  }
  // firmware_kind is still the unsupported 7 from the loop, and the capacity is what gets
  // reported, so it is checked before the kind.
  EXPECT_EQ(ThrownText([&] { updater_->GetCurrentFirmwareVersion(9); }), "Version buffer is too small");
  EXPECT_EQ(ThrownText([&] { updater_->EmergencyBoot(); }),
            "Emergency boot is not implemented for this camera type");
  EXPECT_EQ(ThrownText([&] { updater_->ResetCamera(); }),
            "Function ResetCamera is not implemented for this camera.");
  EXPECT_EQ(ThrownText([&] { updater_->DumpFlash(); }), "DumpFlash is not implemented for this camera type");
  EXPECT_EQ(ThrownText([&] { updater_->FirmwareOperation(3); }), "Unsupported firmware operation");
  EXPECT_EQ(OpenHandles(), 0u);
  std::string model;
  Run([&] { model = updater_->GetCameraModel(100); });
  EXPECT_EQ(model, "RL031MC");
  updater_->SelectCameraByIndex(0);
  Run([&] { EXPECT_EQ(updater_->GetNumberOfConnectedCameras(), 1); });
  EXPECT_EQ(static_cast<sim::VirtualCameraLibrary*>(platform_->ports().camera)
                ->LibrarySetting("cam_enum_golden_enabled", 0),
            1);
  // Comes last because it takes away the only camera. The kind is still the unsupported 7 and no
  // file name was set, yet the missing camera is reported ahead of both.
  platform_->world().Unplug("45678901");
  EXPECT_EQ(ThrownText([&] { updater_->VerifyFirmware(); }), "No camera connected");
}

}  // namespace
}  // namespace ostrel
