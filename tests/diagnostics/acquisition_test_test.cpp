/*
 * Runs the acquisition test against a simulated camera and checks what it prints, shows, stores
 * and raises. Camera() loads a scenario with one camera and runs a cycle, so it has to come before
 * RunTest(), which works on the record that cycle filled. RunTest() puts recording fakes in place
 * of the prompts, processes and clock and copies the outcome into the fixture, where the tests
 * read it. The stream and clock_.step chosen beforehand decide whether a run reaches its frame
 * limit or its timeout.
 */
#include "diagnostics/acquisition_test.h"

#include <gtest/gtest.h>

#include "inventory/controller_fixture.h"
#include "inventory/property_names.h"

namespace ostrel {
namespace {

using testing_support::CameraXml;

class RecordingProgress : public AcquisitionProgress {
 public:
  // Show, SetCaption and Hide share one list so that a test can compare their order. Update has a
  // list of its own, because the number of its calls depends on the clock.
  void Show() override { calls.push_back("show"); }
  void SetCaption(const std::string& caption) override { calls.push_back("caption " + caption); }
  void Update(int position, const std::string& status) override { updates.emplace_back(position, status); }
  void Hide() override { calls.push_back("hide"); }

  std::vector<std::string> calls;
  std::vector<std::pair<int, std::string>> updates;
};

class AcquisitionTestTest : public ControllerTest {
 protected:
  // One camera with this stream; read by a cycle so that its record holds its paths.
  void Camera(const std::string& extra) {
    Load(CameraXml("12345678", "PE013MG", kPort3, extra));
    Cycle();
    camera_ = controller_->FindCameraBySerial("12345678");
    ASSERT_NE(camera_, nullptr);
    // Issues raised while the cycle listed the camera would otherwise count as the acquisition
    // test's own.
    controller_->issues.Clear();
  }

  std::string RunTest() {
    // A copy: the fakes serve this run, while the platform's own set, which CameraIsClosed() uses,
    // stays as it was.
    Ports ports = platform_->ports();
    ports.prompts = &prompts_;
    ports.processes = &processes_;
    ports.clock = &clock_;
    AcquisitionTestRun test(ports, controller_->issues, progress_);
    testing::internal::CaptureStdout();
    test.Run(*camera_);
    // The run object ends with this function, so its outcome is copied out for the assertions.
    result_ = test.test();
    camera_held_ = test.camera_held();
    return testing::internal::GetCapturedStdout();
  }

  // Probes by opening the camera again by serial number, which works once the run has given its
  // handle back. An injected veOpenDeviceBy error must be cleared first, or a closed camera looks
  // open.
  bool CameraIsClosed() {
    VeHandle handle = 0;
    const int status = platform_->ports().camera->veOpenDeviceBy(kVeOpenBySerial, "12345678", &handle);
    platform_->ports().camera->veCloseDevice(handle);
    return status == kVeOk;
  }

  veCam* camera_ = nullptr;
  bool camera_held_ = false;
  RecordingProgress progress_;
  AcquisitionTest result_;
};

TEST_F(AcquisitionTestTest, FastCameraEndsOnMaxFrames) {
  Camera("<stream rate='100000'/>");
  clock_.step = 1;
  const std::string printed = RunTest();
  EXPECT_NE(printed.find("Camera with location path " + std::string(kPort3) + " found\n"), std::string::npos);
  EXPECT_NE(printed.find("Starting acquisition test...\n"), std::string::npos);
  EXPECT_NE(printed.find("Test ends on max frames\nCamera closing...\n"), std::string::npos);
  EXPECT_EQ(result_.images_received, 1000);
  EXPECT_EQ(camera_->GetParam(prop::kTestAcqImgCounts), "0/1000");
  EXPECT_EQ(prompts_.boxes().back(),
            "Aquisition test result|Aquisition test finished OK.\nCaptured 1000 images\n");
  EXPECT_EQ(controller_->issues.count(), 0u);
  EXPECT_EQ(progress_.calls,
            (std::vector<std::string>{"show", "caption Opening camera...", "caption Acquisition starting...",
                                      "caption Acquisition test...", "hide", "hide"}));
  EXPECT_TRUE(CameraIsClosed());
  // Different first and last positions prove at least two occurrences. A single one would give the
  // same position twice, and none would give npos twice.
  const std::string finished = "\n------- veCam_Controller::Acquisition test finished --------\n";
  EXPECT_NE(printed.find(finished), printed.rfind(finished)) << "printed twice after a normal run";
}

TEST_F(AcquisitionTestTest, LostImagesAreCountedAndRaised) {
  // Frame numbers 5, 6, 8, 9, and the clock past 10 s after the fourth image.
  Camera("<stream rate='100000'><gap after='0' lost='4'/><gap after='2' lost='1'/></stream>");
  // Three steps make 7800 ms and four make 10400 ms, so the limit is passed after the fourth
  // image.
  clock_.step = 2600;
  const std::string printed = RunTest();
  EXPECT_NE(printed.find("Test ends on timeout\n"), std::string::npos);
  EXPECT_EQ(result_.images_received, 4);
  EXPECT_EQ(result_.images_lost, 1);
  // The second number is the last frame number, 9, not received plus lost (4 + 1 = 5). The four
  // frames missing before the first image are not counted as lost.
  EXPECT_EQ(camera_->GetParam(prop::kTestAcqImgCounts), "1/9");
  EXPECT_EQ(prompts_.boxes().back(),
            "Aquisition test result|Finished acquisition test:\nImages received: 4, images lost: 1\n");
  ASSERT_EQ(controller_->issues.count(), 1u);
  const IssueRecord issue = controller_->issues.Snapshot()[0];
  EXPECT_EQ(issue.id, 2203);
  EXPECT_EQ(issue.status, kIssueWarning);
  EXPECT_TRUE(issue.is_internal);
  EXPECT_EQ(issue.sn, "12345678");
}

TEST_F(AcquisitionTestTest, ACounterThatStartsAgainLosesNothing) {
  Camera("<stream rate='100000'><restart after='3'/></stream>");
  // Five steps make exactly 10000 ms, which does not end the run yet; the sixth makes 12000 ms.
  clock_.step = 2000;
  RunTest();
  EXPECT_EQ(result_.images_received, 6);
  EXPECT_EQ(result_.images_lost, 0) << "frames 1, 2, 3, 1, 2, 3";
}

TEST_F(AcquisitionTestTest, ProgressAtMostTwiceASecond) {
  Camera("<stream rate='100000'/>");
  clock_.step = 10;
  RunTest();
  ASSERT_FALSE(progress_.updates.empty());
  // 51 images at 10 ms each are 510 ms, the first time past 500 ms.
  EXPECT_EQ(progress_.updates[0], (std::pair<int, std::string>{5, "51 images received"}))
      << "the first update after more than 500 ms";
  // One update per 51 images gives 19 in a run of 1000: 19 * 51 = 969, and the 31 images left are
  // too few for another.
  EXPECT_EQ(progress_.updates.size(), 19u);
}

struct FailureCase {
  const char* name;
  const char* call;  // fails with `status` once the camera is listed
  // 0 injects no error; the test empties the camera's location path instead.
  int status;
  const char* printed;
};

class AcquisitionFailureTest : public AcquisitionTestTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(AcquisitionFailureTest, EndsWithItsTextAndStoresNothing) {
  Camera("");
  if (GetParam().status != 0) {
    world().InjectLibraryError(GetParam().call, GetParam().status);
  } else {
    camera_->SetLocPath("");  // opened by its instance path, no camera reports the test's location
  }
  const std::string printed = RunTest();
  // Cleared before the checks, since CameraIsClosed() calls veOpenDeviceBy itself and would fail
  // in the OpenFails case.
  world().InjectLibraryError(GetParam().call, 0);
  EXPECT_NE(printed.find(GetParam().printed), std::string::npos) << printed;
  EXPECT_FALSE(camera_->HasParam(prop::kTestAcqImgCounts));
  EXPECT_EQ(controller_->issues.count(), 0u);
  EXPECT_TRUE(prompts_.boxes().empty()) << "no result box";
  EXPECT_EQ(progress_.calls.back(), "hide");
  EXPECT_TRUE(CameraIsClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcquisitionFailureTest,
    testing::Values(
        FailureCase{"CountFails", "veGetNumberDevices", 12, "Error running test Error veGetNumberDevices\n"},
        FailureCase{"OpenFails", "veOpenDeviceBy", 20, "Error running test Error veOpenDevice\n"},
        FailureCase{"NoCameraAtTheLocation", "", 0, "Error running test runTest - Device handle is zero\n"},
        FailureCase{"StartFails", "veStartAcquisition", 46,
                    "veStartAcquisition error : 46\nError running test Error veStartAcquisition\n"},
        FailureCase{"ImageFails", "veGetImage", 10,
                    "veGetImage error 10\nError running test Error waiting for image\nCamera closing...\n"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(AcquisitionTestTest, HeldCameraEndsTheProgram) {
  Camera("");
  platform_->world().SetOpenStatus("12345678", kVeResourceLocked);  // another application holds it
  const std::string printed = RunTest();
  EXPECT_TRUE(camera_held_) << "whoever runs the test ends the program";
  EXPECT_EQ(processes_.exit_code, -1) << "the test itself ends nothing";
  EXPECT_EQ(prompts_.boxes().at(0).rfind("Camera already opened|Some application is using the camera.", 0),
            0u);
  EXPECT_EQ(prompts_.boxes().size(), 1u) << "no result box";
  EXPECT_FALSE(camera_->HasParam(prop::kTestAcqImgCounts)) << printed;
}

}  // namespace
}  // namespace ostrel
