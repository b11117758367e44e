/*
 * Drives an unattended run against a scripted host that records the jobs, update starts and
 * reports it is asked for. A test sets the command line and the host's answers, then ends a scan
 * cycle, which is where the run acts. A flow that has started stays running until the test calls
 * the host's end_flow, so the end of an update falls at a chosen point. Results are read from the
 * host's records, the captured output and the exit code, which the run writes into the shared
 * command line object.
 */
#include "app/unattended_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "inventory/ve_cam.h"

namespace ostrel {
namespace {

// The program around the run, as far as the run sees it: what it was asked to do, and a flow that ends when
// the test says so.
class ScriptedHost : public UnattendedHost {
 public:
  bool FlowRunning() const override { return flow_running; }
  veCam* MarkedCamera() override { return marked; }
  bool MarkBrokenCamera() override {
    ++broken_marks;
    return false;
  }
  bool EmergencyModelGiven() const override { return false; }
  void ClearJobs() override { jobs.clear(); }
  void AddJobFromStep(const ProgrammingStep& step) override { jobs.push_back(step.updater_par); }
  // The attempt is counted before it can be refused, so a refused start still shows as one start.
  // A start that works returns at once and keeps the callback in end_flow for the test to call.
  bool StartUpdateFlow(bool quiet, std::function<void(bool updated)> after) override {
    ++starts;
    started_quiet = quiet;
    if (!start_works) {
      return false;
    }
    flow_running = true;
    end_flow = [this, after = std::move(after)](bool updated) {
      // Cleared before the callback, so that the run already sees no running flow when it learns
      // the result.
      flow_running = false;
      after(updated);
    };
    return true;
  }
  bool SaveReport(const std::string& path) override {
    reports.push_back(path);
    return report_works;
  }

  bool flow_running = false;
  bool start_works = true;
  bool report_works = true;
  veCam* marked = nullptr;
  int broken_marks = 0;
  std::vector<std::int32_t> jobs;
  std::vector<std::string> reports;
  int starts = 0;
  bool started_quiet = false;
  // Empty until a start has worked; calling it empty would throw std::bad_function_call.
  std::function<void(bool updated)> end_flow;
};

class UnattendedRunTest : public testing::Test {
 protected:
  UnattendedRunTest() {
    std::vector<ProgrammingStep> steps;
    for (const std::int32_t kind : {FW_CPU1, FW_FPGA1, FW_CPU2}) {
      ProgrammingStep step;
      step.updater_par = kind;
      steps.push_back(step);
    }
    camera_.SetSteps(steps);
    host_.marked = &camera_;
  }

  // The end of a scan cycle, with what the run printed.
  std::string CycleEnds(bool emergency_pending = false) {
    testing::internal::CaptureStdout();
    run_.OnCycleFinished(emergency_pending);
    return testing::internal::GetCapturedStdout();
  }

  veCam camera_;
  ScriptedHost host_;
  OSTREL_CommandLine command_line_;
  // Declared last because it is built from command_line_ and host_, which must exist before it and
  // outlive it.
  UnattendedRun run_{&command_line_, host_};
};

TEST_F(UnattendedRunTest, SavesTheReportOnceWhereTheCommandLineSays) {
  command_line_.save_diag = 1;
  CycleEnds();
  CycleEnds();
  EXPECT_EQ(host_.reports, std::vector<std::string>{"ostrel_report.xml"}) << "the first cycle only";

  // A second run on the same host, because run_ has already saved its one report.
  UnattendedRun given(&command_line_, host_);
  command_line_.diag_path_given = 1;
  std::snprintf(command_line_.diag_path, sizeof command_line_.diag_path, "%s", "/data/r.xml");
  host_.report_works = false;
  testing::internal::CaptureStdout();
  given.OnCycleFinished(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The diagnostic report could not be written to /data/r.xml\n");
  EXPECT_EQ(host_.reports.back(), "/data/r.xml");
  EXPECT_EQ(command_line_.exit_code, 5) << "a report that cannot be written ends the run with its own code";
}

TEST_F(UnattendedRunTest, ForcedKindsBecomeOneQuietUpdateInTheFixedOrder) {
  // Given on the command line in another order.
  for (const std::int32_t kind : {FW_CPU2, FW_CPU1, FW_FPGA1}) {
    command_line_.EnableForceProg(kind);
  }
  host_.jobs = {99};  // left from earlier: the forced pass starts from an empty list
  CycleEnds();
  EXPECT_EQ(host_.jobs, (std::vector<std::int32_t>{FW_CPU1, FW_FPGA1, FW_CPU2}));
  EXPECT_EQ(host_.starts, 1);
  EXPECT_TRUE(host_.started_quiet);
  EXPECT_TRUE(run_.jobs_from_command_line());
  host_.end_flow(true);
  EXPECT_EQ(command_line_.exit_code, 0);
  CycleEnds();
  EXPECT_EQ(host_.starts, 1) << "once per run";
}

// The update counts as failed in each case, whatever the reason; expected_starts counts attempts,
// so it is 1 for a refused start too.
struct FailureCase {
  const char* name;
  bool flow_already_running;
  bool start_works;
  bool update_works;
  int expected_starts;
  bool kind_defined = true;  // the camera's firmware definitions have the forced kind
};

class UnattendedFailureTest : public UnattendedRunTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(UnattendedFailureTest, AForcedPassThatDoesNotUpdateEndsWithExitCode2) {
  const FailureCase& c = GetParam();
  command_line_.EnableForceProg(FW_CPU1);
  if (!c.kind_defined) {
    camera_.SetSteps({});  // no definitions file, or a kind the camera's series lacks
  }
  // Set directly and not through StartUpdateFlow, so this flow belongs to somebody else and
  // end_flow stays empty.
  host_.flow_running = c.flow_already_running;
  host_.start_works = c.start_works;
  const std::string printed = CycleEnds();
  EXPECT_EQ(host_.starts, c.expected_starts);
  // Holds a callback only if a flow was started, which is not so for AnotherFlowRuns and
  // StartRefused.
  if (host_.end_flow) {
    host_.end_flow(c.update_works);
  }
  EXPECT_EQ(command_line_.exit_code, 2);
  if (c.flow_already_running) {
    EXPECT_EQ(printed, "A firmware update cannot start while another flow runs\n");
    EXPECT_TRUE(host_.jobs.empty()) << "the running flow's jobs are not touched";
  }
}

// In KindNotDefined the flow starts and ends with true, yet the exit code is 2: a forced kind
// without a step in the camera is a failure even when the flow itself succeeds.
INSTANTIATE_TEST_SUITE_P(Cases, UnattendedFailureTest,
                         testing::Values(FailureCase{"AnotherFlowRuns", true, true, true, 0},
                                         FailureCase{"StartRefused", false, false, true, 1},
                                         FailureCase{"UpdateFailed", false, true, false, 1},
                                         FailureCase{"KindNotDefined", false, true, true, 1, false}),
                         [](const testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

TEST_F(UnattendedRunTest, ClosesByItselfOnlyOnceNothingIsLeftToDo) {
  command_line_.autoclose = 1;
  command_line_.EnableForceProg(FW_CPU1);
  EXPECT_FALSE(run_.MayCloseNow(false)) << "before the first cycle";
  CycleEnds(true);
  EXPECT_FALSE(run_.MayCloseNow(false)) << "the update runs";
  host_.end_flow(true);
  EXPECT_FALSE(run_.MayCloseNow(false)) << "the cycle that ended had an emergency phase to come";
  // A second cycle is needed because the first one reported an emergency phase to come; only a
  // cycle ending without one lets the run close.
  CycleEnds(false);
  EXPECT_FALSE(run_.MayCloseNow(true)) << "an emergency phase is still to come";
  EXPECT_TRUE(run_.MayCloseNow(false));

  command_line_.autoclose = 0;
  EXPECT_FALSE(run_.MayCloseNow(false)) << "only with -autoclose";
}

// Unlike a refused or failed update, a forced kind with no marked camera leaves the exit code at
// 0.
TEST_F(UnattendedRunTest, WithoutAMarkedCameraNothingIsForced) {
  command_line_.EnableForceProg(FW_CPU1);
  host_.marked = nullptr;
  CycleEnds();
  EXPECT_EQ(host_.starts, 0);
  EXPECT_EQ(command_line_.exit_code, 0);
}

}  // namespace
}  // namespace ostrel
