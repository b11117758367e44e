#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// A general remedy that several issues share.
struct SolutionDefinition {
  std::int32_t id;
  const char* text;
};

// One issue of the fixed catalogue. The solution steps end at the first 0.
struct IssueDefinition {
  std::int32_t id;
  const char* description;
  const char* solution;  // empty when the issue has no solution of its own
  std::array<std::int32_t, 10> solution_ids;
  bool host_setup = false;  // a finding of how the Linux PC is set up for the cameras
};

// The catalogue, in its fixed order (48 definitions, then the findings of the Linux host setup, then 4002,
// downloads that are not authenticated), and the 5 general solutions.
const std::array<IssueDefinition, 55>& IssueCatalogue();
const std::array<SolutionDefinition, 5>& SolutionCatalogue();

// The first definition with this id, or null.
const IssueDefinition* FindIssueDefinition(std::int32_t id);
// Whether the catalogue names the issue a finding of the Linux host setup.
bool IsHostSetupIssue(std::int32_t id);
// The text of the solution with this id, or null.
const char* FindSolutionText(std::int32_t id);
// The general solutions an issue names, as their texts in order (each at most 199 characters): up to the
// first 0 or to an id the catalogue does not hold.
std::vector<std::string> SolutionSteps(const IssueDefinition& definition);

}  // namespace ostrel
