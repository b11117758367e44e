#include "update/update_sequence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/program_services.h"
#include "inventory/property_names.h"
#include "sim/image_builder.h"
#include "sim/sim_platform.h"
#include "sim/virtual_fx3.h"
#include "support/fake_ports.h"
#include "support/program_folder.h"
#include "support/scenario_builder.h"
#include "support/server_process.h"
#include "support/table_settings.h"
#include "support/update_window.h"
#include "util/fixed_text.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::CameraXml;
using testing_support::Fpga1Step;

// A USB3 camera with a sound information partition (legacy number 0x12345678) and an RL camera, and the
// window, prompts and controller the sequence works with.
class UpdateSequenceTest : public testing::Test {
 protected:
  UpdateSequenceTest()
      : platform_(folder_.Write(
            "w.xml", testing_support::ScenarioXml(
                         CameraXml("12345678", "PE013MG", "LOC-PE",
                                   "<fx3 mcu='stm32'><flash address='0x40020' bytes='00000500'/>"
                                   "<flash address='0x50000' bytes='0200000030010000000000007856341200'/>"
                                   "<flash address='0x50120' bytes='00000000'/></fx3>") +
                         CameraXml("45678901", "RL031MC", "LOC-RL", "", "VEL")))) {
    Ports ports = platform_.ports();
    ports.clock = &clock_;
    ports.prompts = &prompts_;
    ports.settings = &settings_;
    platform_.world().SetClock(&clock_);
    controller_ = std::make_unique<veCam_Controller>(ports, services_);
    services_.Attach(controller_.get());
    pe_ = Camera(0, "12345678", "PE");
    rl_ = Camera(1, "45678901", "RL");
    window_.camera = pe_;
  }
  veCam* Camera(int id, const std::string& serial, const std::string& family) {
    veCam* camera = &controller_->GetCameraByID(id);
    camera->SetSerialNumber(serial);
    camera->SetFamily(family);
    camera->SetParamValue(prop::kInstanceId, "\\\\?\\usb#vid_2d5c&pid_0301#" + serial +
                                                 "#{00000000-0000-0000-0000-000000000000}");
    camera->state = kStateDiagnosedWithIssues;
    return camera;
  }
  // A protected image in a file; its plain bytes stay in plain_.
  std::string Image(const std::string& path, std::size_t size) {
    plain_.assign(size, 0);
    for (std::size_t i = 0; i < size; ++i) {
      plain_[i] = static_cast<std::uint8_t>(i * 5 + 1);
    }
    const std::vector<std::uint8_t> image = sim::MakeProtectedImage(plain_);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return path;
  }
  bool Run() {
    FirmwareUpdateSequence sequence(*controller_, prompts_, window_, jobs_, options_);
    testing::internal::CaptureStdout();
    const bool result = sequence.RunFirmwareUpdate();
    printed_ = testing::internal::GetCapturedStdout();
    return result;
  }
  std::vector<std::uint8_t> Flash(std::uint32_t at, std::size_t length) {
    auto fx3 = platform_.world().Fx3("12345678");
    const MutexLock lock(fx3->mutex());
    return fx3->memories().flash.Read(at, length);
  }

  testing_support::TempFolder folder_;
  testing_support::ProgramFolder program_{false};
  sim::SimPlatform platform_;
  testing_support::FakeClock clock_;
  testing_support::RecordingPrompts prompts_;
  testing_support::TableSettings settings_{true};  // the environment's, but for what a test sets
  ProgramServices services_;
  // Declared after the platform, clock, prompts and services it was given, so it is destroyed
  // before them.
  std::unique_ptr<veCam_Controller> controller_;
  veCam* pe_ = nullptr;
  veCam* rl_ = nullptr;
  testing_support::FakeWindow window_;
  JobList jobs_;
  SequenceOptions options_;
  FirmwareKindList files_;
  std::vector<std::uint8_t> plain_;
  std::string printed_;
};

// Offline, the image put into temp/ by hand is programmed, and the text names it as the job does.
TEST_F(UpdateSequenceTest, OfflineFromTempTheTextNamesTheFileRelativeToTheWorkingFolder) {
  options_.offline = true;
  Image(controller_->WorkPath("temp/fw_fpga1.img"), 3000);
  jobs_.AddJobFromStep(Fpga1Step(), prompts_);
  EXPECT_TRUE(Run()) << printed_;
  EXPECT_EQ(Flash(0x60000, 3000), plain_);
  EXPECT_NE(printed_.find("\nUpdating camera firmware FPGA firmware from file temp/fw_fpga1.img\n"),
            std::string::npos)
      << printed_;
}

// The direct USB3 updater reads the program's settings, never the environment behind them: under another
// image key the image made with the usual one is refused and the flash stays as it was.
TEST_F(UpdateSequenceTest, TheUsb3UpdaterReadsTheProgramsSettings) {
  options_.offline = true;
  Image(controller_->WorkPath("temp/fw_fpga1.img"), 3000);
  const std::vector<std::uint8_t> before = Flash(0x60000, 3000);
  settings_.Set(settings::kScrambleSeed, "0BADC0DE");
  jobs_.AddJobFromStep(Fpga1Step(), prompts_);
  EXPECT_FALSE(Run()) << printed_;
  EXPECT_EQ(Flash(0x60000, 3000), before);
}

// An Intel HEX file given by name is read as one (it has no protected form), whatever the step's
// protection: its bytes are programmed, and the log says how the file was read.
TEST_F(UpdateSequenceTest, AnIntelHexFileIsReadAsOne) {
  options_.offline = true;
  options_.files = &files_;
  std::string text;
  std::vector<std::uint8_t> plain;
  for (std::uint32_t at = 0; at < 512; at += 16) {
    std::vector<std::uint8_t> record = {16, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at),
                                        0};
    for (int i = 0; i < 16; ++i) {
      record.push_back(static_cast<std::uint8_t>(at * 3 + i));
      plain.push_back(record.back());
    }
    unsigned sum = 0;
    for (const std::uint8_t byte : record) {
      sum += byte;
    }
    record.push_back(static_cast<std::uint8_t>(-sum));
    text += ":";
    for (const std::uint8_t byte : record) {
      text += Format("%02X", byte);
    }
    text += "\n";
  }
  const std::string file = folder_.Write("fpga.hex", text + ":00000001FF\n");
  files_.SetFWFileName(10, file);
  jobs_.AddJobFromStep(Fpga1Step(), prompts_);
  EXPECT_TRUE(Run()) << printed_;
  EXPECT_EQ(Flash(0x60000, 512), plain);
  EXPECT_NE(printed_.find("The file " + file + " is read as Intel HEX\n"), std::string::npos) << printed_;
}

TEST_F(UpdateSequenceTest, OfflineWithACommandLineFileProgramsItAndLeavesIt) {
  options_.offline = true;
  options_.files = &files_;
  const std::string file = Image(folder_ / "fpga.img", 3000);
  files_.SetFWFileName(10, file);
  jobs_.AddJobFromStep(Fpga1Step(), prompts_);
  EXPECT_TRUE(Run()) << printed_;
  EXPECT_EQ(Flash(0x60000, 3000), plain_);
  EXPECT_TRUE(fs::exists(file)) << "a file named on the command line stays";
  EXPECT_NE(printed_.find("\nUpdating camera firmware FPGA firmware from file " + file + "\n"),
            std::string::npos);
  EXPECT_EQ(window_.progress.statuses.back(), "Updated OK. Reset ok");
  EXPECT_EQ(platform_.world().Fx3("12345678")->resets(), 1);
  EXPECT_EQ(pe_->state, kStateFree) << "found anew by the next scan";
  EXPECT_FALSE(window_.progress.shown);

  // Offline without the file: the image is missing from temp/.
  clock_.SleepMs(2000);  // the camera is back from its reset
  // The first run left the entry at kStateFree, so it is filled again. The job is still in jobs_,
  // and the second run tries the same one.
  window_.camera = Camera(0, "12345678", "PE");
  files_.SetFWFileName(10, "");
  EXPECT_FALSE(Run());
  EXPECT_NE(printed_.find(
                "Firmware update error Error on updating firmware FPGA firmware : LoadFile - Can not open "
                "fw file\n"),
            std::string::npos)
      << printed_;
  EXPECT_EQ(window_.captions.back(), "Firmware programming failed.");
  // A failed run leaves the progress window with a Close button, where the successful run above
  // hid it.
  EXPECT_TRUE(window_.progress.button_shown);
  EXPECT_EQ(window_.progress.button_text, "Close");
}

// The camera is programmed (found by its device path) but cannot be found for the reset (its serial number
// is not the one in its flash): the update stands, and the user is told to reconnect the camera.
TEST_F(UpdateSequenceTest, ACameraThatCannotBeResetIsLeftToTheUser) {
  options_.offline = true;
  options_.files = &files_;
  files_.SetFWFileName(10, Image(folder_ / "fpga.img", 3000));
  jobs_.AddJobFromStep(Fpga1Step(), prompts_);
  // Only the property changes. The device path set by Camera() still holds 12345678, which is
  // enough to program the camera, while the reset looks for 87654321 and finds nothing.
  pe_->SetSerialNumber("87654321");
  EXPECT_TRUE(Run()) << printed_;
  EXPECT_EQ(Flash(0x60000, 3000), plain_);
  EXPECT_EQ(platform_.world().Fx3("12345678")->resets(), 0);
  EXPECT_NE(printed_.find("Error during camera reset: SelectCameraBySN - Camera not found\n"),
            std::string::npos)
      << printed_;
  EXPECT_EQ(window_.progress.statuses.back(), "Updated OK. Reconnect camera.");
  EXPECT_TRUE(window_.progress.button_shown);
  EXPECT_EQ(window_.progress.button_text, "Close");
  EXPECT_EQ(pe_->state, kStateFree) << "found anew by the next scan";
}

// One job of kind 50 is run three times with different window modes: 0 is refused, 1 writes the
// flag as 1, and 2 writes it as 0 again. An RL camera then refuses an FPGA job.
TEST_F(UpdateSequenceTest, ProtocolFlagAndTheApiWaysRefusals) {
  options_.offline = true;
  {
    auto fx3 = platform_.world().Fx3("12345678");
    ASSERT_NE(fx3, nullptr);
  }
  jobs_.AddJobByKind(50);
  window_.mode = 0;
  EXPECT_FALSE(Run());
  EXPECT_NE(printed_.find("Invalid protocol selected for FW_TYPE_SET_U3V_MODE"), std::string::npos);
  window_.camera = Camera(0, "12345678", "PE");
  window_.mode = 1;
  clock_.SleepMs(2000);
  EXPECT_TRUE(Run()) << printed_;
  EXPECT_NE(printed_.find("\nUpdating U3V flag\n"), std::string::npos);
  // 0x50000 + 288 is 0x50120, which the scenario fills with zeros, so a 1 can only come from a
  // run.
  EXPECT_EQ(Flash(0x50000 + 288, 1), std::vector<std::uint8_t>{0x01}) << "the flag set to 1";
  window_.mode = 2;
  clock_.SleepMs(2000);
  EXPECT_TRUE(Run()) << printed_;
  EXPECT_EQ(Flash(0x50000 + 288, 1), std::vector<std::uint8_t>{0x00}) << "back to the own protocol: 0";

  jobs_.ClearJobs();
  jobs_.AddJobFromStep(
      [] {
        ProgrammingStep step;
        step.valid = true;
        step.updater_par = 10;
        step.updater_desc = "FPGA firmware";
        step.updater_fname = "fw_fpga1.bin";
        return step;
      }(),
      prompts_);
  window_.camera = rl_;
  window_.mode = 0;
  EXPECT_FALSE(Run());
  EXPECT_NE(printed_.find("Firmware update error Error on updating firmware FPGA firmware : Unsupported "
                          "fw_update_type - FPGA firmware\n\n"),
            std::string::npos)
      << printed_;
}

TEST_F(UpdateSequenceTest, DownloadsTheImagesItNeedsAndDeletesThemAfterProgramming) {
  testing_support::TempFolder server_root;
  fs::copy_file(OSTREL_DEMO_DIR "/server/products_info.xml", server_root / "products_info.xml");
  Image(server_root / "fw_PE013MG_type_F1.bin", 2048);
  testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", server_root.path()});
  // The environment belongs to the whole test process, so the variable is removed right after the
  // run, before the checks.
  setenv("OSTREL_UPDATE_HOST", server.host().c_str(), 1);
  pe_->SetParamValue(prop::kModelName, "PE013MG");
  jobs_.AddJobFromStep(Fpga1Step(), prompts_);
  jobs_.AddJobByKind(30);  // no image: never downloaded
  const bool result = Run();
  unsetenv("OSTREL_UPDATE_HOST");
  EXPECT_TRUE(result) << printed_;
  EXPECT_NE(printed_.find("\nDownloading PE Firmware FPGA firmware...\n"), std::string::npos) << printed_;
  EXPECT_EQ(Flash(0x60000, 2048), plain_);
  const std::vector<std::string>& statuses = window_.progress.statuses;
  // The image has 2048 bytes but the text speaks of 3072 KB: the erase covers the whole region,
  // not just the image. The list is searched because this status need not be the last one.
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Erasing 3072 KB of flash (up to 24 s)..."),
            statuses.end())
      << "the long erase of the FPGA region is told";
  EXPECT_FALSE(fs::exists(fs::path(program_.path()) / "temp" / "fw_fpga1.img"))
      << "the downloaded image goes";
  EXPECT_EQ(printed_.find("Downloading PE Firmware firmware"), std::string::npos) << "a job without an image";
}

// Another local user races the programming: as it begins, a process of theirs tries to put its own image in
// place of the verified one (by name, where the sequence keeps it) and to write into it. The download folder
// is this run's own, so neither works, and the flash holds the verified bytes.
TEST_F(UpdateSequenceTest, AnotherUserCannotSwapTheVerifiedImageBeforeItIsProgrammed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the racer must run as another user";
  }
  testing_support::TempFolder server_root;
  fs::copy_file(OSTREL_DEMO_DIR "/server/products_info.xml", server_root / "products_info.xml");
  Image(server_root / "fw_PE013MG_type_F1.bin", 2048);
  testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", server_root.path()});
  setenv("OSTREL_UPDATE_HOST", server.host().c_str(), 1);
  // If the callback never starts the racer, -1 remains, which WIFEXITED reads as no normal exit,
  // so the test fails instead of passing unnoticed.
  int racer_status = -1;
  // The caption marks the start of programming. The callback returns only after waitpid(), so the
  // racer has finished all its attempts by then.
  window_.on_caption = [&](const std::string& caption) {
    if (caption != "Firmware programming...") {
      return;
    }
    // Collected before the fork, while still root, because the child may not be able to list these
    // folders. The image name is added to each entry of temp/ without looking whether the file
    // exists.
    std::vector<std::string> verified;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(program_.path()) / "temp")) {
      verified.push_back((entry.path() / "fw_fpga1.img").string());
    }
    const pid_t racer = fork();
    if (racer == 0) {
      // The group goes first: once the user is no longer root, setgid() would be refused.
      if (setgid(65534) != 0 || setuid(65534) != 0) {
        _exit(3);
      }
      const std::string evil = "/tmp/ostrel-racer-" + std::to_string(getpid());
      std::ofstream(evil) << std::string(2048, '\x66');
      int changed = 0;
      for (const std::string& target : verified) {
        changed += std::rename(evil.c_str(), target.c_str()) == 0 ? 1 : 0;
        // Opened without O_CREAT, so success means that an existing file may be written by the
        // other user. Nothing is written; being able to open it is enough to count.
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        changed += fd >= 0 ? 1 : 0;
        if (fd >= 0) {
          close(fd);
        }
      }
      std::remove(evil.c_str());
      // _exit() leaves out the exit handlers and the stream buffers copied from the parent, which
      // would otherwise be flushed twice. The code is 0 when nothing could be changed and 4 when
      // temp/ held no entry to try.
      _exit(verified.empty() ? 4 : changed);
    }
    waitpid(racer, &racer_status, 0);
  };
  pe_->SetParamValue(prop::kModelName, "PE013MG");
  jobs_.AddJobFromStep(Fpga1Step(), prompts_);
  const bool result = Run();
  unsetenv("OSTREL_UPDATE_HOST");
  ASSERT_TRUE(WIFEXITED(racer_status));
  EXPECT_EQ(WEXITSTATUS(racer_status), 0) << "the racer found the image's folder and changed nothing in it";
  EXPECT_TRUE(result) << printed_;
  EXPECT_EQ(Flash(0x60000, 2048), plain_) << "the verified bytes were programmed";
}

// Run as root, firmware is not downloaded into a temp/ other users may change (nor then programmed).
TEST_F(UpdateSequenceTest, AsRootATempFolderOthersMayChangeIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the check applies to root";
  }
  fs::permissions(fs::path(program_.path()) / "temp", fs::perms::all);
  setenv("OSTREL_UPDATE_HOST", "127.0.0.1:1", 1);
  jobs_.AddJobFromStep(Fpga1Step(), prompts_);
  const std::vector<std::uint8_t> before = Flash(0x60000, 16);
  const bool result = Run();
  unsetenv("OSTREL_UPDATE_HOST");
  EXPECT_FALSE(result);
  EXPECT_NE(
      printed_.find("Firmware update error Firmware download folder is not safe\nother users may change what "
                    "is in the folder " +
                    fs::canonical(program_.path()).string() + "/temp\n"),
      std::string::npos)
      << printed_;
  EXPECT_EQ(Flash(0x60000, 16), before);
}

// Each case takes away one thing: the product data, the serial number's entry in it, or the image.
struct DownloadFailure {
  bool product_data;  // the server has the product data file
  const char* serial;
  bool image;  // the server has the FPGA image
  const char* text;
};

// The fixture already derives from testing::Test, so only WithParamInterface is added;
// TestWithParam would bring that base in a second time.
class DownloadFailureTest : public UpdateSequenceTest, public testing::WithParamInterface<DownloadFailure> {};

// A download that cannot be done ends the update as failed, with its text, before the camera is touched. (The
// server's error page in place of the product data is no product data: it is neither kept nor parsed.)
TEST_P(DownloadFailureTest, EndsTheUpdateBeforeTheCameraIsTouched) {
  testing_support::TempFolder server_root;
  if (GetParam().product_data) {
    fs::copy_file(OSTREL_DEMO_DIR "/server/products_info.xml", server_root / "products_info.xml");
  }
  if (GetParam().image) {
    Image(server_root / "fw_PE013MG_type_F1.bin", 2048);
  }
  testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", server_root.path()});
  setenv("OSTREL_UPDATE_HOST", server.host().c_str(), 1);
  pe_->SetSerialNumber(GetParam().serial);
  jobs_.AddJobFromStep(Fpga1Step(), prompts_);
  const std::vector<std::uint8_t> before = Flash(0x60000, 16);
  const bool result = Run();
  unsetenv("OSTREL_UPDATE_HOST");
  EXPECT_FALSE(result);
  EXPECT_NE(printed_.find(std::string("Firmware update error ") + GetParam().text + "\n"), std::string::npos)
      << printed_;
  EXPECT_EQ(window_.captions.back(), "Firmware programming failed.");
  EXPECT_TRUE(window_.progress.button_shown);
  EXPECT_EQ(Flash(0x60000, 16), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailureTest,
    testing::Values(DownloadFailure{false, "12345678", true, "GetVersionDataFromServer error"},
                    DownloadFailure{true, "99999999", true,
                                    "Product with this serial was not found in server data"},
                    DownloadFailure{true, "12345678", false, "Firmware FPGA firmware download error"}));

TEST_F(UpdateSequenceTest, FlashRepairVerifiesFirstAndUpdatesWhenThatFails) {
  options_.offline = true;
  {
    auto fx3 = platform_.world().Fx3("12345678");
    const MutexLock lock(fx3->mutex());
    fx3->memories().flash.Set(0x50000, 1);  // an information partition of the first format
  }
  pe_->state = kStateFlashProblem;
  pe_->SetSerialNumber("-");
  EXPECT_TRUE(Run()) << printed_;
  const std::size_t verify = printed_.find("FW verify check error");
  const std::size_t upgrade = printed_.rfind("InfoPartition format auto upgrade to version 2\n");
  EXPECT_NE(verify, std::string::npos) << printed_;
  EXPECT_GT(upgrade, verify) << "the update comes after the failed verification";
  EXPECT_EQ(Flash(0x50000, 1), std::vector<std::uint8_t>{2});
}

TEST_F(UpdateSequenceTest, AnRlCameraIsWaitedForUntilItLeavesTheList) {
  options_.offline = true;
  window_.camera = rl_;
  rl_->SetParamValue(prop::kDevicePath, "RL-PATH");
  const std::string file = Image(folder_ / "fpga2.img", 1000);
  files_.SetFWFileName(11, file);
  options_.files = &files_;
  jobs_.AddJobByKind(11);
  window_.listed = {"RL-PATH"};
  window_.listed_times = 2;
  EXPECT_TRUE(Run()) << printed_;
  EXPECT_EQ(window_.looks, 3);
  const std::vector<std::string> boxes = prompts_.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0],
            "Firmware Update|Please disconnect the updated camera and wait until it is cleared from the "
            "device list.");
  EXPECT_EQ(window_.scan_check, std::vector<bool>{true});
  {
    const MutexLock lock(platform_.world().mutex());
    EXPECT_EQ(platform_.world().cameras().at(1).ffs_files["File_FW_FPGA2"], plain_);
  }
}

// Boxes that answer themselves (a scripted run) cannot unplug the camera: the wait ends, and says why.
TEST_F(UpdateSequenceTest, AnRlCameraThatStaysListedEndsTheWait) {
  options_.offline = true;
  window_.camera = rl_;
  rl_->SetParamValue(prop::kDevicePath, "RL-PATH");
  files_.SetFWFileName(11, Image(folder_ / "fpga2.img", 1000));
  options_.files = &files_;
  jobs_.AddJobByKind(11);
  window_.listed = {"RL-PATH"};
  // Far more than the sequence is willing to look, so its own limit ends the wait. Here the last
  // look still finds the camera and gets a box too, with a different text: 21 looks, 21 boxes.
  window_.listed_times = 1000000;
  EXPECT_TRUE(Run()) << printed_ << "the firmware was written";
  EXPECT_EQ(window_.looks, 21);
  const std::vector<std::string> boxes = prompts_.boxes();
  ASSERT_EQ(boxes.size(), 21u);
  EXPECT_EQ(boxes.back(),
            "Firmware Update|The camera is still listed. Disconnect it and connect it again to use the new "
            "firmware.");
  EXPECT_EQ(window_.scan_check, std::vector<bool>{true});
}

}  // namespace
}  // namespace ostrel
