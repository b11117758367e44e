/*
 * Answers prompts at once from one stored yes-or-no flag, after writing each to the log.
 */
#include "platform/prompts.h"

#include "util/running_log.h"

namespace ostrel {

PromptAnswer ScriptedPrompts::MessageBox(const std::string& title, const std::string& text, PromptIcon,
                                         PromptButtons buttons) {
  Log("[message box] %s: %s\n", title.c_str(), text.c_str());
  if (echo_ != nullptr) {
    std::fprintf(echo_, "%s: %s\n", title.c_str(), text.c_str());
  }
  const bool yes_no = buttons == PromptButtons::kYesNo || buttons == PromptButtons::kYesNoCancel ||
                      buttons == PromptButtons::kYesNoDefaultNo;
  if (answer_yes_) {
    return yes_no ? PromptAnswer::kYes : PromptAnswer::kOk;
  }
  // A box with only OK offers no way to refuse, so it gets kOk even when the script says no.
  if (buttons == PromptButtons::kOk) {
    return PromptAnswer::kOk;
  }
  return buttons == PromptButtons::kYesNoCancel ? PromptAnswer::kCancel : PromptAnswer::kNo;
}

}  // namespace ostrel

namespace ostrel {

bool ScriptedPrompts::ConfigureProxy(ProxySettings* proxy) {
  Log("[proxy dialog] Ostrel Proxy Configuration: Server: %s\n", proxy->server.c_str());
  // The settings are left untouched, so on yes the caller goes on with the values it passed in.
  return answer_yes_;
}

}  // namespace ostrel
