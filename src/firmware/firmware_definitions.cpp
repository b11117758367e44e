#include "firmware/firmware_definitions.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <vector>

#include "inventory/issue_ids.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam.h"
#include "util/ascii_text.h"
#include "util/running_log.h"

namespace ostrel {

namespace {

constexpr std::size_t kModelNameChars = 259;

// Reads a number like atoi: leading white space, a sign, leading digits; 0 without any.
std::int32_t LeadingNumber(const char* text) {
  // strtol stops at the range of long, which can be wider than 32 bits, so the result is clamped
  // again: "3000000000" gives INT32_MAX.
  const long value = std::strtol(text, nullptr, 10);
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(value);
}

// Reads a hexadecimal address like %x, with or without "0x"; 0 when it does not convert.
std::uint32_t HexAddress(const char* text) {
  unsigned int value = 0;
  return std::sscanf(text, "%x", &value) == 1 ? value : 0;
}

// Whether a repetition count ({n}, {n,}, {n,m}) or a back-reference number (\\n) is beyond what a model
// name can need: such numbers make the expression library overflow or build automata of millions of states.
bool HasOversizedNumber(const std::string& expression) {
  constexpr unsigned long kMaxCount = 255;
  // Nested counts multiply the states, so the counts of the whole expression are multiplied
  // together, up to 255 * 255 = 65025: {200} and {200} give 40000 and pass, a further {2} gives
  // 80000 and fails. Both numbers of {n,m} go in.
  unsigned long product = 1;
  // The number starting at `at`, or more than kMaxCount when it has more than three digits.
  const auto number_at = [&](std::size_t at, std::size_t* end) {
    *end = std::min(expression.find_first_not_of("0123456789", at), expression.size());
    // More than three digits are judged by length alone: stoul would throw on a number too long
    // for it.
    return *end - at > 3 ? kMaxCount + 1 : std::stoul(expression.substr(at, *end - at));
  };
  for (std::size_t i = 0; i < expression.size(); ++i) {
    std::size_t end = 0;
    if (expression[i] == '\\' && i + 1 < expression.size()) {
      if (IsAsciiDigit(expression[i + 1]) && number_at(i + 1, &end) > kMaxCount) {
        return true;
      }
      ++i;  // an escaped character opens nothing
      continue;
    }
    if (expression[i] != '{') {
      continue;
    }
    for (std::size_t at = i + 1; at < expression.size() && expression[at] != '}'; ++at) {
      if (!IsAsciiDigit(expression[at])) {
        continue;
      }
      const unsigned long count = number_at(at, &end);
      // A zero count is left out, or it would set the product to 0 and hide the size of the other
      // counts.
      if (count > kMaxCount || (count > 0 && (product *= count) > kMaxCount * kMaxCount)) {
        return true;
      }
      // The loop's ++at then lands on the first character after the number.
      at = end - 1;
    }
  }
  return false;
}

// A name expression that does not compile matches nothing.
bool FoundIn(const std::string& expression, const std::string& model) {
  if (HasOversizedNumber(expression)) {
    return false;
  }
  try {
    // Searches anywhere in the name and minds case: only ^ and $ in the expression tie it to the
    // ends. The search itself can throw regex_error too, so it stands inside the try.
    return std::regex_search(model, std::regex(expression, std::regex::ECMAScript));
  } catch (const std::regex_error&) {
    return false;
  }
}

ProgrammingStep ReadStep(const pugi::xml_node& element) {
  ProgrammingStep step;
  step.valid = true;
  for (const pugi::xml_node child : element.children()) {
    if (child.type() != pugi::node_element) {
      continue;
    }
    const std::string name = child.name();
    // An element without content gives "", not null, so the number readers below get a valid
    // string and return 0.
    const char* text = child.first_child().value();
    if (name == "pub_file") {
      step.pub_file = text;
    } else if (name == "veapi_par") {
      step.veapi_par = text;
    } else if (name == "updater_type") {
      step.updater_type = text;
    } else if (name == "updater_cam_type") {
      step.updater_cam_type = LeadingNumber(text);
    } else if (name == "updater_par") {
      step.updater_par = LeadingNumber(text);
    } else if (name == "updater_desc") {
      step.updater_desc = text;
    } else if (name == "updater_fname") {
      step.updater_fname = text;
    } else if (name == "ostrel_par") {
      step.ostrel_par = text;
    } else if (name == "u3v") {
      step.u3v = LeadingNumber(text);
    } else if (name == "fw_start") {
      step.fw_start = HexAddress(text);
      // Tells a start address of 0 from one that is not given.
      step.fw_start_set = true;
    } else if (name == "fw_stop") {
      step.fw_stop = HexAddress(text);
      step.fw_stop_set = true;
    } else if (name == "ccd") {
      // Presence alone counts; the element's text is ignored.
      step.ccd = true;
    }
  }
  return step;
}

// The local file name must stay a name inside the download folder.
bool IsPlainFileName(const std::string& name) {
  return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

void ParseFirmwareDefinitions(veCam& camera, IssueList& issues, const std::string& file) {
  camera.SetSteps({});
  const std::string model = camera.GetParam(prop::kModelName).substr(0, kModelNameChars);
  const auto report = [&](const std::string& line) {
    Log("%s", line.c_str());
    issues.NewInternalIssue(issue_id::kDefinitionsFileMissing, kIssueWarning, "", "", "");
  };

  // The file is reached by its full path; the texts name it as always, relative to the working folder.
  const char* named = kFirmwareDefinitionsFile;
  if (!std::ifstream(file)) {
    report(Format("ParseFirmwareDefinitions - ERROR: %s is missing\n", named));
    return;
  }
  pugi::xml_document document;
  if (!document.load_file(file.c_str())) {
    report(Format("ParseFirmwareDefinitions ERROR: failed to parse firmware evaluation definitions file %s\n",
                  named));
    return;
  }
  const pugi::xpath_node_set series = document.select_nodes("/firmware_update_settings/serie");
  if (series.empty()) {
    report(Format("ParseFirmwareDefinitions ERROR: XML file (%s) does not contain product data\n", named));
    return;
  }
  pugi::xml_node selected;
  for (const pugi::xpath_node& serie : series) {
    for (const pugi::xpath_node& name : serie.node().select_nodes("name")) {
      if (FoundIn(name.node().child_value(), model)) {
        selected = serie.node();
        break;
      }
    }
    if (selected) {
      break;
    }
  }
  if (!selected) {
    report(Format("ParseFirmwareDefinitions ERROR: XML file (%s) does not contain product data for %s\n",
                  named, model.c_str()));
    return;
  }

  std::vector<ProgrammingStep> steps;
  for (const pugi::xpath_node& element : selected.select_nodes("programming_steps/step")) {
    ProgrammingStep step = ReadStep(element.node());
    if (!IsPlainFileName(step.updater_fname)) {
      Log("ParseFirmwareDefinitions ERROR: file name %s of %s leaves the download folder; the step is "
          "skipped\n",
          step.updater_fname.c_str(), step.ostrel_par.c_str());
      continue;
    }
    steps.push_back(std::move(step));
  }
  camera.SetSteps(std::move(steps));
}

}  // namespace ostrel
