/*
 * Formats one link-chain item as text in two lengths: a one-line bracket and a multi-line
 * explanation. The explanation takes its list of low facts from LowLinkFacts, which only reads
 * flags that EvaluateHwItem has set. An item must therefore be evaluated before it is explained.
 * The functions leave the item unchanged.
 */
#include "diagnostics/hw_item_text.h"

#include <utility>

#include "diagnostics/diagnosis.h"

namespace ostrel {

std::string HwItemSummary(const HwItem& item) {
  // One missing fact of these three drops the whole bracket. Speed is not tested, so an empty
  // speed leaves nothing between its two commas.
  if (item.version.empty() || item.width.empty() || item.payload.empty()) {
    return item.device.str();
  }
  std::string summary = item.device.str() + "[" + item.version.str();
  const std::pair<const FixedText<32>*, const FixedText<32>*> pairs[] = {
      {&item.width, &item.max_width}, {&item.speed, &item.max_speed}, {&item.payload, &item.max_payload}};
  for (const auto& [current, maximum] : pairs) {
    summary += "," + current->str();
    // With current "2.5 GT/s" and maximum "5.0 GT/s" this yields ",2.5 GT/s(5.0)": only the
    // maximum is cut at its first space.
    if (!(*current == *maximum)) {
      summary += "(" + FirstWord(maximum->str()) + ")";
    }
  }
  return summary + "]";
}

std::vector<const char*> LowLinkFacts(const HwItem& item) {
  std::vector<const char*> low;
  for (const auto& [flag, name] : {std::pair{item.low_version, "version"}, std::pair{item.low_width, "width"},
                                   std::pair{item.low_speed, "speed"}}) {
    if (flag != 0) {
      // The names are string literals, so the pointers stay valid after the return.
      low.push_back(name);
    }
  }
  return low;
}

std::string ExplainHwItem(const HwItem& item) {
  std::string text = item.device.str();
  if (!item.version.empty() && !item.width.empty() && !item.payload.empty()) {
    // The bracket's facts in words: each as it is, then what it could be where that differs.
    const auto fact = [](const FixedText<32>& current, const FixedText<32>& maximum) {
      // An unknown maximum is left out instead of being shown as a difference.
      return current.str() + (current == maximum || maximum.empty() ? "" : " of a possible " + maximum.str());
    };
    text += "\nPCI Express " + item.version.str() + ", link " + fact(item.width, item.max_width) + " at " +
            fact(item.speed, item.max_speed) + ", payload " + fact(item.payload, item.max_payload);
  }
  std::string low;
  for (const char* name : LowLinkFacts(item)) {
    low += std::string(low.empty() ? "" : ", ") + name;
  }
  if (!low.empty()) {
    text += "\nLess than the camera needs: link " + low;
    // The tree's rule is not the diagnosis's: say so, so that a mark beside "OK" leaves nobody guessing.
    text +=
        "\nThe tree marks each link of the camera's chain that is below the camera's own link; the mark "
        "raises no issue by itself: the diagnosis's findings are in Troubleshoot My System.";
  }
  return text;
}

}  // namespace ostrel
