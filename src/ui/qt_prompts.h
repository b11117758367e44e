#pragma once

#include "platform/prompts.h"

class QWidget;

namespace ostrel {

// Message boxes and the proxy dialog as Qt windows. Called from a worker thread, the box is shown on the
// GUI thread and the worker waits for the answer.
class QtPrompts : public Prompts {
 public:
  void SetOwner(QWidget* owner) { owner_ = owner; }

  PromptAnswer MessageBox(const std::string& title, const std::string& text, PromptIcon icon,
                          PromptButtons buttons) override;
  bool ConfigureProxy(ProxySettings* proxy) override;

 private:
  QWidget* owner_ = nullptr;
};

}  // namespace ostrel
