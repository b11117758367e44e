#pragma once

#include "app/app_session.h"
#include "app/program_services.h"
#include "platform/prompts.h"
#include "sim/sim_platform.h"
#include "ui/ostrel_dlg.h"

namespace ostrel::bench {

// The window program on a simulated world, put together as its main() does it with the prompts given,
// then shown and started.
class ShownWindow {
 public:
  ShownWindow(sim::SimPlatform& platform, Prompts& prompts)
      : ports_(WithPrompts(platform.ports(), prompts)),
        session_(ports_, services_, &command_line_),
        window_(session_) {
    services_.Attach(&session_.controller());
    window_.resize(900, 640);
    window_.show();
    window_.OnInitDialog();
  }

  AppSession& session() { return session_; }
  COstrelDlg& window() { return window_; }

 private:
  static Ports WithPrompts(Ports ports, Prompts& prompts) {
    ports.prompts = &prompts;
    return ports;
  }

  Ports ports_;
  OSTREL_CommandLine command_line_;
  ProgramServices services_;
  AppSession session_;
  COstrelDlg window_;
};

}  // namespace ostrel::bench
