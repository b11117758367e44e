/*
 * Feeds one JobList from programming steps and from bare kind numbers, then checks the order, the
 * contents and the handling of repeated kinds, and last that an invalid step adds a message box
 * instead of a job.
 */
#include "update/update_job.h"

#include <gtest/gtest.h>

#include "support/fake_ports.h"

namespace ostrel {
namespace {

ProgrammingStep Step(int kind, const std::string& file, const std::string& pub_file = "F1") {
  ProgrammingStep step;
  step.valid = true;
  step.updater_par = kind;
  step.updater_cam_type = 1;
  step.updater_desc = "FPGA firmware";
  step.updater_fname = file;
  step.pub_file = pub_file;
  step.fw_start = 0x40000;
  step.fw_start_set = true;
  step.ccd = true;
  return step;
}

TEST(JobListTest, JobsFromStepsAndKindsKeepTheirOrderAndStayUnique) {
  testing_support::RecordingPrompts prompts;
  JobList list;
  list.AddJobFromStep(Step(11, "fw_fpga2.img"), prompts);
  list.AddJobFromStep(Step(20, ""), prompts);
  list.AddJobByKind(30);
  list.AddJobByKind(50);
  list.AddJobByKind(50);
  list.AddJobFromStep(Step(11, "other.img"), prompts);
  // Six adds leave four jobs: the second 50 and the second 11 are dropped. ASSERT ends the test on
  // a mismatch, because the lines below index up to jobs()[3].
  ASSERT_EQ(list.jobs().size(), 4u) << "no kind twice";
  EXPECT_EQ(list.jobs()[0].kind, 11);
  // The first step of kind 11 wins, so other.img does not replace this path.
  EXPECT_EQ(list.jobs()[0].file_path, "temp/fw_fpga2.img");
  EXPECT_EQ(list.jobs()[0].fw_start, 0x40000u);
  EXPECT_TRUE(list.jobs()[0].fw_start_set);
  EXPECT_TRUE(list.jobs()[0].ccd);
  EXPECT_EQ(list.jobs()[0].pub_file, "F1");
  EXPECT_EQ(list.jobs()[1].file_path, "(undef)") << "a step without a file name";
  EXPECT_EQ(list.jobs()[2].description, "firmware");
  EXPECT_EQ(list.jobs()[2].file_path, "(undef)");
  EXPECT_EQ(list.jobs()[2].camera_type, 0);
  EXPECT_EQ(list.jobs()[3].kind, 50);
  // Checked before the invalid step is added, so it also proves that a dropped duplicate opens no
  // box.
  EXPECT_TRUE(prompts.boxes().empty());

  ProgrammingStep invalid;
  list.AddJobFromStep(invalid, prompts);
  EXPECT_EQ(prompts.boxes(),
            std::vector<std::string>{
                "Invalid firmware option|The selected firmware option is not supported by this camera."});
  EXPECT_EQ(list.jobs().size(), 4u);
  list.ClearJobs();
  EXPECT_TRUE(list.jobs().empty());
}

}  // namespace
}  // namespace ostrel
