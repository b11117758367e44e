#include "diagnostics/issue_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ostrel {
namespace {

TEST(IssueCatalogueTest, HoldsEveryIssueOnceWithSolutionsThatExist) {
  std::set<int> ids;
  for (const IssueDefinition& issue : IssueCatalogue()) {
    EXPECT_TRUE(ids.insert(issue.id).second) << issue.id;
    EXPECT_NE(std::string(issue.description), "") << issue.id;
    for (const int step : issue.solution_ids) {
      if (step == 0) {
        break;
      }
      EXPECT_NE(FindSolutionText(step), nullptr) << issue.id << " step " << step;
    }
  }
  EXPECT_EQ(ids.size(), 53u);
  EXPECT_EQ(IssueCatalogue().front().id, 2002);
  EXPECT_EQ(IssueCatalogue()[47].id, 3015) << "the catalogue's first 48, in their order";
  EXPECT_EQ(IssueCatalogue()[48].id, 2701) << "then the Linux host setup";
  EXPECT_EQ(IssueCatalogue().back().id, 2705);
}

TEST(IssueCatalogueTest, TextsAreExact) {
  const IssueDefinition* none = FindIssueDefinition(2002);
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none->description, "No Velmora camera has been found in the system.");
  EXPECT_EQ((std::array<int, 4>{none->solution_ids[0], none->solution_ids[1], none->solution_ids[2],
                                none->solution_ids[3]}),
            (std::array<int, 4>{9001, 9002, 9005, 9004}));
  EXPECT_EQ(none->solution_ids[4], 0);
  EXPECT_STREQ(FindIssueDefinition(2309)->description,
               "Camera is connected the PC with a cable with resistance outside tollerance.");
  EXPECT_STREQ(FindIssueDefinition(2105)->description,
               "The data troughput of the currently used PCI Express link is not sufficient.");
  EXPECT_STREQ(FindIssueDefinition(3008)->solution, "Please start update firmware on this camera to update.");
  EXPECT_STREQ(FindIssueDefinition(2305)->solution, "");
  EXPECT_STREQ(FindSolutionText(9003),
               "Connect camera directly to nearest USB connector. The best to the computer mainboard.");
  EXPECT_EQ(FindIssueDefinition(1234), nullptr);
  EXPECT_EQ(FindSolutionText(9006), nullptr);
}

}  // namespace
}  // namespace ostrel
