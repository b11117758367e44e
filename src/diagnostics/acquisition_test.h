#pragma once

#include <cstdint>
#include <string>

#include "platform/ports.h"

namespace ostrel {

class IssueList;
class veCam;

// The progress window of the acquisition test as the test thread sees it. Implementations must not touch
// widgets on the calling thread: the window posts the updates to its own thread.
class AcquisitionProgress {
 public:
  virtual ~AcquisitionProgress() = default;
  virtual void Show() = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // Position 0 to 100 of the bar, and the status line.
  virtual void Update(int position, const std::string& status) = 0;
  virtual void Hide() = 0;
  // True once the test is to end before its time: its Stop button was pressed, or the window closes.
  virtual bool StopRequested() const { return false; }
  // False when nobody is left to read the result (the window closes): it is then only printed.
  virtual bool ResultWanted() const { return true; }
};

// The state of one test run.
struct AcquisitionTest {
  std::string location_path;
  std::string instance_path;
  VeHandle handle = 0;
  std::int32_t images_received = 0;
  std::uint32_t last_frame_number = 0;
  std::int32_t images_lost = 0;
};

// Streams one camera for at most 10 s or 1000 images, counts the images missing from its frame numbers,
// shows the result, stores the counts as "test_acq_img_counts" and raises issue 2203 when images were
// lost. Runs on a thread of its own.
class AcquisitionTestRun {
 public:
  AcquisitionTestRun(const Ports& ports, IssueList& issues, AcquisitionProgress& progress)
      : ports_(ports), issues_(issues), progress_(progress) {}

  // The test of one camera, from the start line to the closing of the camera. Never throws.
  void Run(veCam& camera);
  // One run on a test whose paths are set: true when images were lost; throws Error on failure.
  bool runTest();
  // Opens the camera of the test's location path into its handle, or leaves the handle 0.
  void OpenTestCamera();

  const AcquisitionTest& test() const { return test_; }
  // Another application held the camera: the user was told that Ostrel closes.
  bool camera_held() const { return camera_held_; }

 private:
  Ports ports_;
  IssueList& issues_;
  AcquisitionProgress& progress_;
  AcquisitionTest test_;
  bool camera_held_ = false;
};

}  // namespace ostrel
