/*
 * Holds the issue catalogue to its rules: unique ids, solution steps that have a text, a fixed
 * order of rows and exact wording. The tests walk the whole table for the general rules and look
 * up single rows for the texts. A new issue changes the expected count, and a new host setup
 * finding the list of marked ids too.
 */
#include "diagnostics/issue_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ostrel {
namespace {

TEST(IssueCatalogueTest, HoldsEveryIssueOnceWithSolutionsThatExist) {
  std::set<int> ids;
  for (const IssueDefinition& issue : IssueCatalogue()) {
    // insert answers false in second when the id is already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(ids.insert(issue.id).second) << issue.id;
    EXPECT_NE(std::string(issue.description), "") << issue.id;
    for (const int step : issue.solution_ids) {
      // A 0 ends the list of steps; the places after it are not looked at.
      if (step == 0) {
        break;
      }
      EXPECT_NE(FindSolutionText(step), nullptr) << issue.id << " step " << step;
    }
  }
  EXPECT_EQ(ids.size(), 55u);
  // The details window shows a solution and its steps in 499 characters: the host setup's must fit whole.
  for (const IssueDefinition& issue : IssueCatalogue()) {
    std::size_t length = std::string(issue.solution).size();
    for (std::size_t k = 0; k < issue.solution_ids.size() && issue.solution_ids[k] != 0; ++k) {
      // Each step counts for its text and 8 characters more: a solution of 200 with steps of 100
      // and 120 makes 200 + 108 + 128 = 436, which fits.
      length += 8 + std::string(FindSolutionText(issue.solution_ids[k])).size();
    }
    // Integer division picks the ids from 2700 to 2799; longer texts elsewhere are let through.
    if (issue.id / 100 == 27) {
      EXPECT_LE(length, 499u) << issue.id;
    }
  }
  EXPECT_EQ(IssueCatalogue().front().id, 2002);
  EXPECT_EQ(IssueCatalogue()[47].id, 3015) << "the catalogue's first 48, in their order";
  EXPECT_EQ(IssueCatalogue()[48].id, 2701) << "then the Linux host setup";
  EXPECT_EQ(IssueCatalogue()[52].id, 2705);
  EXPECT_EQ(IssueCatalogue()[53].id, 2706);
  // With 55 rows the last index is 54, directly after 2706 at 53.
  EXPECT_EQ(IssueCatalogue().back().id, 4002) << "then the downloads' trust";
}

// The host-setup findings are the rows the catalogue marks so, and the metrics count those by the mark: a
// new finding is its row.
TEST(IssueCatalogueTest, HostSetupFindingsAreTheMarkedRows) {
  std::vector<std::int32_t> marked;
  for (const IssueDefinition& issue : IssueCatalogue()) {
    if (issue.host_setup) {
      marked.push_back(issue.id);
    }
    EXPECT_EQ(IsHostSetupIssue(issue.id), issue.host_setup) << issue.id;
  }
  // Comparing whole lists checks the order of the marked rows as well as their ids.
  EXPECT_EQ(marked, (std::vector<std::int32_t>{2701, 2702, 2703, 2704, 2705, 2706}));
  EXPECT_FALSE(IsHostSetupIssue(2707)) << "a number the catalogue does not hold";
}

TEST(IssueCatalogueTest, TextsAreExact) {
  const IssueDefinition* none = FindIssueDefinition(2002);
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none->description, "No Velmora camera has been found in the system.");
  EXPECT_EQ((std::array<int, 4>{none->solution_ids[0], none->solution_ids[1], none->solution_ids[2],
                                none->solution_ids[3]}),
            (std::array<int, 4>{9001, 9002, 9005, 9004}));
  // Four steps are followed by the 0 that ends the list.
  EXPECT_EQ(none->solution_ids[4], 0);
  // Texts are compared letter for letter, so a rewording in the catalogue has to be made here too.
  EXPECT_STREQ(FindIssueDefinition(2309)->description,
               "Camera is connected the PC with a cable with resistance outside tollerance.");
  EXPECT_STREQ(FindIssueDefinition(2105)->description,
               "The data troughput of the currently used PCI Express link is not sufficient.");
  EXPECT_STREQ(FindIssueDefinition(3008)->solution, "Please start update firmware on this camera to update.");
  // An issue may have no solution text; it is then an empty string and not null.
  EXPECT_STREQ(FindIssueDefinition(2305)->solution, "");
  EXPECT_STREQ(FindSolutionText(9003),
               "Connect camera directly to nearest USB connector. The best to the computer mainboard.");
  // An unknown id gives null in both lookups, so callers have to check before reading.
  EXPECT_EQ(FindIssueDefinition(1234), nullptr);
  EXPECT_EQ(FindSolutionText(9006), nullptr);
}

}  // namespace
}  // namespace ostrel
