/*
 * Streams images from one camera for a limited time and reports how many went missing. Run copies
 * the camera's two paths into a fresh test_ and calls runTest, which opens the device through
 * OpenTestCamera, starts acquisition and pulls images until a limit or the user ends the loop.
 * Failures travel up as Error to Run, which logs them. test_.handle is shared by all three methods
 * and nonzero means an open device, so whoever closes it must set it to 0.
 */
#include "diagnostics/acquisition_test.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "inventory/issue_ids.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam.h"
#include "util/error.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

// Checked only after an image has arrived, so streaming can run past this by one wait for an
// image.
constexpr std::uint32_t kTestDurationMs = 10000;
constexpr std::int32_t kMaxImages = 1000;
constexpr std::uint32_t kImageTimeoutMs = 2000;
constexpr std::uint32_t kProgressIntervalMs = 500;
constexpr const char* kFinishedLine = "\n------- veCam_Controller::Acquisition test finished --------\n";

}  // namespace

void AcquisitionTestRun::Run(veCam& camera) {
  Log("\n------- veCam_Controller::Acquisition test --------\n");
  // Clears the counts and handle of an earlier run; camera_held_ is not part of the test and keeps
  // its value.
  test_ = AcquisitionTest{};
  test_.location_path = camera.GetLocPath();
  test_.instance_path = camera.GetDevicePath();
  try {
    runTest();
    // Reached only when runTest returns, so a failed test leaves the parameter as it was. With 3
    // images lost and a last frame number of 250 the text is "3/250": the second number is the
    // camera's counter, not the images received.
    camera.SetParamValue(
        prop::kTestAcqImgCounts,
        Format("%d/%d", test_.images_lost, static_cast<int>(test_.last_frame_number)).substr(0, 99));
    if (test_.images_lost != 0) {
      issues_.NewInternalIssue(issue_id::kFramesLost, kIssueWarning, camera.GetSerialNumber().c_str(), "",
                               "");
    }
  } catch (const Error& error) {
    Log("Error running test %s\n", error.what());
  }
  // Nonzero only when an exception left runTest with the camera still open.
  if (test_.handle != 0) {
    Log("Camera closing...\n");
    ports_.camera->veCloseDevice(test_.handle);
    test_.handle = 0;
  }
  Log("%s", kFinishedLine);
}

void AcquisitionTestRun::OpenTestCamera() {
  CameraLibrary& api = *ports_.camera;
  std::uint32_t count = 0;
  if (api.veGetNumberDevices(&count) != kVeOk) {
    throw Error("Error veGetNumberDevices");
  }
  // Each attempt opens by the same path; the device count only bounds the retries. With no devices
  // the handle stays 0, which runTest turns into an error.
  for (std::uint32_t attempt = 0; attempt < count; ++attempt) {
    const bool by_location = !test_.location_path.empty();
    const int status = api.veOpenDeviceBy(
        by_location ? kVeOpenByLocationPath : kVeOpenByInstancePath,
        by_location ? test_.location_path.c_str() : test_.instance_path.c_str(), &test_.handle);
    if (status == kVeResourceLocked || status == kVeDllContextIsNull) {
      ports_.prompts->MessageBox(
          "Camera already opened",
          "Some application is using the camera. Please close all applications using the "
          "camera and restart Ostrel.\nOstrel will now close.",
          PromptIcon::kWarning, PromptButtons::kOk);
      camera_held_ = true;  // the program ends; whoever runs the test ends it
      // Zeroed after a failed open so that Run does not close a handle that was never opened.
      test_.handle = 0;
      throw Error("Camera already opened");
    }
    if (status != kVeOk) {
      test_.handle = 0;
      throw Error("Error veOpenDevice");
    }
    // Zero-filled, so a read that writes nothing compares as an empty path; the last byte is set
    // again below in case the text fills the buffer.
    char location[260] = {};
    api.veGetParamString(test_.handle, "device_loc_path", location, sizeof location);
    location[sizeof location - 1] = '\0';
    if (test_.location_path == location) {
      Log("Camera with location path %s found\n", location);
      return;
    }
    api.veCloseDevice(test_.handle);
    test_.handle = 0;
  }
}

bool AcquisitionTestRun::runTest() {
  CameraLibrary& api = *ports_.camera;
  Clock& clock = *ports_.clock;
  // The progress window goes with the run, also when it fails.
  struct ShownProgress {
    AcquisitionProgress& progress;
    ~ShownProgress() { progress.Hide(); }
  } shown{progress_};
  progress_.Show();
  test_.images_received = 0;
  progress_.SetCaption("Opening camera...");
  OpenTestCamera();
  if (test_.handle == 0) {
    throw Error("runTest - Device handle is zero");
  }
  progress_.SetCaption("Acquisition starting...");
  Log("Starting acquisition test...\n");
  api.veSetParamInt(test_.handle, "imgdataformat", 5);
  if (const int status = api.veStartAcquisition(test_.handle)) {
    Log("veStartAcquisition error : %d\n", status);
    throw Error("Error veStartAcquisition");
  }
  api.veSetParamInt(test_.handle, "exposure", 1000);
  progress_.SetCaption("Acquisition test...");

  const std::uint32_t start = clock.NowMs();
  std::uint32_t last_update = 0;
  VeImage image;
  std::memset(&image, 0, sizeof image);
  // Set after the memset, which would clear it.
  image.size = kVeImageRecordSize;
  // The first image is fetched before the loop so that one status check at its top serves this
  // call and the later ones.
  int status = api.veGetImage(test_.handle, kImageTimeoutMs, &image);
  const char* end_text = nullptr;
  bool stopped = false;
  for (;;) {
    if (status != kVeOk) {
      Log("veGetImage error %d\n", status);
      throw Error("Error waiting for image");
    }
    ++test_.images_received;
    const std::uint32_t frame = image.frame_number;
    // A lower frame number is a camera whose counter started again: no image is lost by that step.
    if (test_.last_frame_number != 0 && frame > test_.last_frame_number &&
        frame - test_.last_frame_number > 1) {
      // Going from frame 10 to frame 14 adds 3, for frames 11 to 13. Images missing before the
      // first one received are not counted. The sum is made in 64 bits and capped, so it cannot
      // overflow the counter.
      const std::int64_t lost = std::int64_t{test_.images_lost} + (frame - test_.last_frame_number - 1);
      test_.images_lost = static_cast<std::int32_t>(std::min<std::int64_t>(lost, INT32_MAX));
    }
    test_.last_frame_number = frame;
    // Unsigned subtraction stays right when the clock wraps: start 4294967000 and now 704 give
    // 1000 ms.
    const std::uint32_t elapsed = clock.NowMs() - start;
    if (elapsed > kTestDurationMs) {
      end_text = "Test ends on timeout\n";
      break;
    }
    if (test_.images_received >= kMaxImages) {
      end_text = "Test ends on max frames\n";
      break;
    }
    if (progress_.StopRequested()) {
      end_text = "Test stopped by the user\n";
      stopped = true;
      break;
    }
    if (elapsed - last_update > kProgressIntervalMs) {
      last_update = elapsed;
      const std::string text = test_.images_lost != 0 ? Format("%d images received, %d lost",
                                                               test_.images_received, test_.images_lost)
                                                      : Format("%d images received", test_.images_received);
      // Longer times have already left the loop, so the position stays within 100: 2500 ms gives
      // 25.
      progress_.Update(static_cast<int>(elapsed * 100u / kTestDurationMs), text.substr(0, 124));
    }
    status = api.veGetImage(test_.handle, kImageTimeoutMs, &image);
  }
  Log("%s", end_text);
  // Released before the result is shown, so the device is not held while the prompt is up.
  if (test_.handle != 0) {
    Log("Camera closing...\n");
    api.veCloseDevice(test_.handle);
    test_.handle = 0;
  }
  Log("%s", kFinishedLine);
  // The destructor of shown calls Hide again, so implementations must accept a repeated call.
  progress_.Hide();
  const bool lost = test_.images_lost != 0;
  std::string result =
      lost ? Format("Finished acquisition test:\nImages received: %d, images lost: %d\n",
                    test_.images_received, test_.images_lost)
           : Format("Aquisition test finished OK.\nCaptured %d images\n", test_.images_received);
  if (stopped) {
    result += "The test was stopped before its end.\n";
  }
  result = result.substr(0, 259);
  Log("%s", result.c_str());
  if (progress_.ResultWanted()) {
    ports_.prompts->MessageBox("Aquisition test result", result, PromptIcon::kInformation,
                               PromptButtons::kOk);
  }
  // Run ignores this value and reads test_.images_lost instead.
  return lost;
}

}  // namespace ostrel
