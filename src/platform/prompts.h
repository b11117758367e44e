#pragma once

#include <cstdio>
#include <string>

#include "platform/proxy.h"

namespace ostrel {

enum class PromptIcon { kNone, kInformation, kWarning, kError, kQuestion };
// kYesNoDefaultNo: Yes and No with No as the default, for questions whose Yes can do harm.
enum class PromptButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kYesNoDefaultNo };
enum class PromptAnswer { kOk, kCancel, kYes, kNo };

// Message boxes and questions. The owner window is the program's main window unless `owned` is false.
class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual PromptAnswer MessageBox(const std::string& title, const std::string& text, PromptIcon icon,
                                  PromptButtons buttons) = 0;
  // The proxy configuration asked for at start when the system names a proxy: true (OK) with the server,
  // user name and password to use filled in; false (Cancel).
  virtual bool ConfigureProxy(ProxySettings* proxy) = 0;
};

// Unattended answers for scripted runs (setting OSTREL_PROMPTS = yes or no): each box's title and text go
// to standard output, and the box is answered Yes/OK (or No/Cancel) without appearing.
class ScriptedPrompts : public Prompts {
 public:
  // `echo`, when given, gets each box's title and text too (a command-line program's standard error).
  explicit ScriptedPrompts(bool answer_yes, std::FILE* echo = nullptr)
      : answer_yes_(answer_yes), echo_(echo) {}
  PromptAnswer MessageBox(const std::string& title, const std::string& text, PromptIcon icon,
                          PromptButtons buttons) override;
  // Prints the title and the server (never the password) and keeps the system's proxy on Yes.
  bool ConfigureProxy(ProxySettings* proxy) override;

 private:
  bool answer_yes_;
  std::FILE* echo_;
};

}  // namespace ostrel
