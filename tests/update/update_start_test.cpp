/*
 * Drives the start of a firmware update against a simulated platform and checks what is asked,
 * what is refused and which jobs end up queued. The fixture holds one controller with camera 0
 * prepared as a known model; a test raises issues, picks a window mode and calls Start, which runs
 * a new FirmwareUpdateStart over the shared fakes. The assertions then read the recorded boxes,
 * captions, scan switches and jobs. Those fakes outlive a single Start, so a test that starts
 * several times clears the records it wants to read apart.
 */
#include "update/update_start.h"

#include <gtest/gtest.h>
#include <algorithm>

#include "inventory/property_names.h"
#include "sim/sim_platform.h"
#include "support/fake_ports.h"
#include "support/temp_folder.h"
#include "support/update_window.h"

namespace ostrel {
namespace {

using testing_support::FakeWindow;
using testing_support::RecordingPrompts;

// Firmware definitions as the services give them: steps for kinds 1, 10, 11 and 20.
class StepServices : public CycleServices {
 public:
  void ParseFirmwareDefinitions(veCam& camera) override {
    // The count lets a test tell whether the definitions were read during a start or were already
    // on the camera.
    ++parsed;
    camera.SetSteps(Steps());
  }
  // Static, so that the fixture can give the camera its steps without going through
  // ParseFirmwareDefinitions and without raising the count.
  static std::vector<ProgrammingStep> Steps() {
    std::vector<ProgrammingStep> steps;
    for (const auto& [kind, parameter] : std::vector<std::pair<int, const char*>>{
             {1, "firmware CPU"}, {10, "firmware FPGA"}, {11, "firmware FPGA2"}, {20, "manifest U3V"}}) {
      ProgrammingStep step;
      step.valid = true;
      step.updater_par = kind;
      // The same text serves as description and as parameter name. It has to equal the parameter
      // given to Raise, which is how an out-of-date issue for "firmware FPGA" leads to a job of
      // kind 10.
      step.updater_desc = std::string(parameter);
      step.updater_fname = "fw_" + std::to_string(kind) + ".img";
      step.ostrel_par = parameter;
      steps.push_back(step);
    }
    return steps;
  }
  int parsed = 0;
};

class UpdateStartTest : public testing::Test {
 protected:
  // Leaves the camera in the ordinary case: known model and serial, all four steps present, issues
  // diagnosed. Tests of other states overwrite state and steps afterwards.
  UpdateStartTest() : platform_(folder_.Write("w.xml", "<ostrel_scenario/>")) {
    controller_ = std::make_unique<veCam_Controller>(platform_.ports(), services_);
    camera_ = &controller_->GetCameraByID(0);
    camera_->SetSerialNumber("12345678");
    camera_->SetParamValue(prop::kModelName, "PH025C");
    camera_->SetSteps(StepServices::Steps());
    camera_->state = kStateDiagnosedWithIssues;
    window_.camera = camera_;
  }
  // Answers are handed out from the script given here, while boxes recorded by earlier calls are
  // left alone. The callback stands for the programming sequence and only counts, so sequences_ at
  // 0 proves that a start stopped before it.
  bool Start(bool quiet, std::vector<PromptAnswer> answers = {}) {
    prompts_.script = std::move(answers);
    FirmwareUpdateStart start(*controller_, services_, prompts_, clock_, window_, jobs_, [this] {
      ++sequences_;
      return true;
    });
    testing::internal::CaptureStdout();
    // The result is kept in a variable because the capture has to be ended before returning; a
    // second CaptureStdout while one is open aborts the test program.
    const bool result = start.StartFirmwareUpdate(quiet);
    printed_ = testing::internal::GetCapturedStdout();
    return result;
  }
  std::vector<int> Kinds() const {
    std::vector<int> kinds;
    for (const UpdateJob& job : jobs_.jobs()) {
      kinds.push_back(job.kind);
    }
    return kinds;
  }
  // An issue concerns the fixture's camera when the serial is "12345678"; "" and "-" are used for
  // issues that carry no camera serial. The default status is the warning that makes a component
  // count as out of date.
  void Raise(int id, const std::string& serial, const char* parameter = "", int status = kIssueWarning) {
    controller_->issues.NewPublicIssue(id, status, serial.c_str(), parameter, "");
  }

  // The order of these members matters: platform_ is built from a file written into folder_, and
  // controller_ uses platform_ and services_, so it must be destroyed before them. camera_ points
  // into the controller and owns nothing.
  testing_support::TempFolder folder_;
  sim::SimPlatform platform_;
  StepServices services_;
  std::unique_ptr<veCam_Controller> controller_;
  veCam* camera_ = nullptr;
  RecordingPrompts prompts_;
  testing_support::FakeClock clock_;
  FakeWindow window_;
  JobList jobs_;
  int sequences_ = 0;
  std::string printed_;
};

TEST_F(UpdateStartTest, OutOfDateComponentsAreQueuedAfterTheQuestion) {
  Raise(3003, "12345678", "firmware FPGA");
  Raise(3003, "12345678", "firmware FPGA2", kIssueError);
  EXPECT_FALSE(Start(false, {PromptAnswer::kNo}));
  EXPECT_EQ(prompts_.boxes(),
            std::vector<std::string>{"Question|Do you want to update firmware in PH025C (sn:12345678)?"});
  EXPECT_EQ(sequences_, 0);

  EXPECT_TRUE(Start(false, {PromptAnswer::kYes}));
  EXPECT_EQ(Kinds(), std::vector<int>{10}) << "only a warning (status 2) counts";
  // Captions are not cleared between the two starts, so this list also shows that the start
  // answered with No set none.
  EXPECT_EQ(window_.captions,
            (std::vector<std::string>{"Waiting for device scan stop.", "Firmware update downloading..."}));
  EXPECT_TRUE(window_.progress.shown);
  EXPECT_EQ(window_.progress.positions.back(), 0);
  // The scan check is switched off for the update and on again at its end.
  EXPECT_EQ(window_.scan_check, (std::vector<bool>{false, true}));
  EXPECT_EQ(controller_->device_count(), 1000) << "the next polls enumerate anew";
}

// Walks through the refusals one at a time. Issues are cleared between the steps so that an
// earlier refusal cannot hide the one under test, and the last two assertions cover all the starts
// together.
TEST_F(UpdateStartTest, RefusalsBeforeAnythingIsQueued) {
  Raise(3006, "");
  EXPECT_FALSE(Start(true));
  EXPECT_EQ(prompts_.boxes(),
            std::vector<std::string>{
                "Error|Latest Velmora Software Package is not installed. Firmware cannot be updated."});
  EXPECT_EQ(window_.selections, 0) << "before any camera is looked at";

  controller_->issues.Clear();
  window_.camera = nullptr;
  prompts_.Clear();
  EXPECT_FALSE(Start(true));
  EXPECT_EQ(prompts_.boxes(), std::vector<std::string>{"Error|No camera detected for update"});

  window_.camera = camera_;
  Raise(2301, "12345678");
  prompts_.Clear();
  EXPECT_FALSE(Start(true));
  EXPECT_EQ(prompts_.boxes(),
            std::vector<std::string>{"Error|Camera is connected to USB3 controller that is not "
                                     "supported. \n Fimware update not supported."});

  controller_->issues.Clear();
  Raise(2302, "12345678");
  prompts_.Clear();
  EXPECT_FALSE(Start(true, {PromptAnswer::kNo}));
  EXPECT_EQ(prompts_.boxes(),
            std::vector<std::string>{
                "Question - Unsupported controller driver|Camera is connected to USB3 controller "
                "with unsupported driver version.  Proceed with the firmware update at your own "
                "risk. "})
      << "asked even on the quiet path, and nothing after it";

  controller_->issues.Clear();
  Raise(3010, "12345678");
  // The driver issue is tested with a protocol switch selected, which is what its message is
  // about.
  window_.mode = 1;
  prompts_.Clear();
  EXPECT_FALSE(Start(true));
  EXPECT_EQ(
      prompts_.boxes().back(),
      "Error|This camera is using driver, that does not support switch to USB3-Vision. Update camera driver "
      "(API) before switching.");
  EXPECT_TRUE(jobs_.jobs().empty());
  EXPECT_EQ(sequences_, 0);
}

// The Part's verdict offers a version with another first number also when it is older; the question then
// says so on a line of its own, and the user's Yes is the request to program it.
TEST_F(UpdateStartTest, TheQuestionSaysWhenAnOfferedVersionIsOlder) {
  camera_->SetParamValue("firmware FPGA", "02.00");
  // Stored as "1.18" but shown as "01.18": the question pads the first number to two digits. Here
  // 1 is below 2, which brings the extra line about the older version.
  camera_->SetParamValue("firmware FPGA_avail", "1.18");
  camera_->SetParamValue("firmware CPU", "02.25");
  camera_->SetParamValue("firmware CPU_avail", "1.99");  // older, but not out of date: not queued
  Raise(3003, "12345678", "firmware FPGA");
  EXPECT_FALSE(Start(false, {PromptAnswer::kNo}));
  EXPECT_EQ(prompts_.boxes(),
            std::vector<std::string>{"Question|Do you want to update firmware in PH025C "
                                     "(sn:12345678)?\nfirmware FPGA 02.00 \u2192 01.18\nThe offered firmware "
                                     "FPGA 01.18 is older than the installed 02.00."});
  EXPECT_TRUE(jobs_.jobs().empty());
  EXPECT_TRUE(Start(false, {PromptAnswer::kYes}));
  EXPECT_EQ(Kinds(), std::vector<int>{10});
}

TEST_F(UpdateStartTest, ProtocolSwitchesQueueTheirJobs) {
  window_.mode = 1;
  EXPECT_TRUE(Start(true));
  // Kinds 30 and 50 have no entry in Steps(), so they are queued without a programming step, while
  // 11 and 20 come from the camera's steps.
  EXPECT_EQ(Kinds(), (std::vector<int>{11, 20, 30, 50}));
  jobs_.ClearJobs();
  window_.mode = 2;
  EXPECT_TRUE(Start(true));
  EXPECT_EQ(Kinds(), (std::vector<int>{10, 50}));

  // A series without an FPGA2 step switches without it, and without an error box.
  std::vector<ProgrammingStep> steps = camera_->CopySteps();
  // The steps are edited in a local vector and only reach the camera through SetSteps below.
  steps.erase(std::remove_if(steps.begin(), steps.end(),
                             [](const ProgrammingStep& step) { return step.updater_par == 11; }),
              steps.end());
  camera_->SetSteps(steps);
  jobs_.ClearJobs();
  prompts_.Clear();
  window_.mode = 1;
  EXPECT_TRUE(Start(true));
  EXPECT_EQ(Kinds(), (std::vector<int>{20, 30, 50}));
  EXPECT_TRUE(prompts_.boxes().empty()) << testing::PrintToString(prompts_.boxes());
}

TEST_F(UpdateStartTest, EmergencyUpdateOfABootLoaderCamera) {
  camera_->state = kStateBootLoader;
  // With no steps on the camera, the jobs expected below can only come from the definitions parsed
  // during the start.
  camera_->SetSteps({});
  Raise(3007, "-");
  // This serial differs from the fixture's "12345678". The camera is expected to have taken it
  // over afterwards, together with a new model and family.
  Raise(3003, "99912345", "firmware FPGA");
  EXPECT_TRUE(Start(false, {PromptAnswer::kYes}));
  EXPECT_EQ(prompts_.boxes(),
            std::vector<std::string>{
                "Question - Emergency Firmware Update|Do you want to update firmware in USB3 camera"});
  EXPECT_EQ(camera_->GetParam(prop::kModelName), "PE013MG");
  EXPECT_EQ(camera_->GetParam(prop::kCameraFamily), "PE");
  EXPECT_EQ(camera_->GetParam(prop::kSerialNumber), "99912345");
  EXPECT_EQ(services_.parsed, 1);
  EXPECT_EQ(Kinds(), (std::vector<int>{1, 10})) << "CPU1 and the out-of-date components";
  EXPECT_TRUE(window_.emergency);

  // Second emergency case on the same camera: a flash problem queues the single job 53, which has
  // no entry in Steps() either.
  camera_->state = kStateFlashProblem;
  controller_->issues.Clear();
  Raise(3015, "-");
  jobs_.ClearJobs();
  prompts_.Clear();
  EXPECT_TRUE(Start(true));
  EXPECT_EQ(Kinds(), std::vector<int>{53});
  EXPECT_TRUE(prompts_.boxes().empty()) << "quiet";
}

TEST_F(UpdateStartTest, AScanThatNeverEndsIsGivenUpAfterNineteenSeconds) {
  controller_->RequestScan();  // no worker runs it
  EXPECT_FALSE(Start(true));
  EXPECT_NE(printed_.find("Waiting for device scan stop 19\n"), std::string::npos);
  EXPECT_NE(printed_.find("Waiting for device scan stop 1\nError waiting for enumeration done\n"),
            std::string::npos);
  // The countdown prints 19 down to 1 at 1000 ms each, which makes 19000 ms on the fake clock.
  EXPECT_EQ(clock_.NowMs(), 19000u);
  EXPECT_EQ(prompts_.boxes().back(), "Error|Error waiting enumeration done");
  EXPECT_EQ(window_.captions.back(), "Error waiting for enumeration done");
  // The scan check comes back on after a failure too; otherwise a failed start would leave
  // scanning off.
  EXPECT_EQ(window_.scan_check, (std::vector<bool>{false, true}));

  // The other way to fail: the window's own poll does not stop, which has its own message.
  // scan_check is emptied first so that this start's off and on are seen alone.
  window_.poll_done = false;
  window_.scan_check.clear();
  EXPECT_FALSE(Start(true));
  EXPECT_EQ(prompts_.boxes().back(), "Error|Waiting for scanning stop failed.");
  EXPECT_EQ(window_.scan_check, (std::vector<bool>{false, true}));
  EXPECT_EQ(sequences_, 0);
}

}  // namespace
}  // namespace ostrel
