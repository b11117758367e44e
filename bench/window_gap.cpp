// The window thread's longest pause in its event loop while firmware flows run on the demo, with the real
// clock: the demo's "Update Firmware" (download, erase, write, verify, the reset wait and the camera's
// return) and the repair bench's emergency update (both phases). A 10 ms timer of the window thread measures
// the gaps between its ticks; the goal is that none is longer than 100 ms. Usage: ostrel_window_gap
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_session.h"
#include "app/program_services.h"
#include "bench_window.h"
#include "bench_world.h"
#include "inventory/property_names.h"
#include "platform/settings.h"
#include "sim/sim_platform.h"
#include "sim/virtual_fx3.h"
#include "support/fake_ports.h"
#include "support/server_process.h"
#include "ui/ostrel_dlg.h"
#include "ui/small_dialogs.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

struct Figure {
  qint64 longest_gap_ms = 0;
  qint64 total_ms = 0;
  bool finished = false;
};

// Runs the window's events until `done` holds, for at most two minutes.
bool RunUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 120000 && !done()) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// One flow on a world: the window's first cycle, then `start` (by default a click on "Update Firmware")
// for the camera of `serial`, until `done` says the flow is over. Questions are answered `answers` in turn,
// then Yes; the model dialog, when it comes, is answered PE013MG.
Figure Measure(const char* world, const char* serial,
               const std::function<bool(COstrelDlg&, sim::SimPlatform&)>& done,
               const std::function<void(COstrelDlg&)>& start = nullptr,
               const std::vector<PromptAnswer>& answers = {}) {
  sim::SimPlatform platform(world);
  testing_support::RecordingPrompts prompts;
  prompts.answer = PromptAnswer::kYes;
  prompts.script = answers;
  bench::ShownWindow shown(platform, prompts);
  COstrelDlg& window = shown.window();
  Figure figure;
  if (!RunUntil([&] { return window.unattended().first_cycle_done(); })) {
    return figure;
  }
  window.OnTimer(0);
  auto* cameras = window.findChild<QTableWidget*>("1008");
  for (int row = 0; row < cameras->rowCount(); ++row) {
    if (cameras->item(row, 2)->text() == serial) {
      cameras->selectRow(row);
      window.ShowCameraProperties(row, 0);
    }
  }
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [] {
    if (auto* dialog = dynamic_cast<CamModelDlg*>(QApplication::activeModalWidget())) {
      dialog->list()->setCurrentText("PE013MG");
      dialog->accept();
    }
  });
  user.start(20);
  QElapsedTimer since_tick;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout,
                   [&] { figure.longest_gap_ms = std::max(figure.longest_gap_ms, since_tick.restart()); });
  QElapsedTimer total;
  total.start();
  since_tick.start();
  probe.start(10);
  if (start) {
    start(window);
  } else {
    window.findChild<QPushButton*>("1012")->click();
  }
  figure.finished = RunUntil([&] { return done(window, platform); });
  figure.total_ms = total.elapsed();
  probe.stop();
  user.stop();
  window.controller().StopWorker();
  return figure;
}

void Print(const char* what, const Figure& figure) {
  std::fprintf(stderr, "%s: longest event-loop gap %lld ms over %lld ms%s\n", what,
               static_cast<long long>(figure.longest_gap_ms), static_cast<long long>(figure.total_ms),
               figure.finished ? "" : " (the flow did not finish)");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", OSTREL_DEMO_DIR "/server"});
  setenv(settings::kUpdateHost.name, server.host().c_str(), 1);
  // The working folder of the run, made current while it lives: tools/ and temp/ as Ostrel's.
  const ostrel::bench::WorkFolder work("ostrel-gap");
  QApplication application(argc, argv);
  // The program's running log goes; the figures go to standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    return 1;
  }
  const Figure update = Measure(OSTREL_DEMO_DIR "/scenario.xml", "12345678",
                                [](COstrelDlg& window, sim::SimPlatform& platform) {
                                  const veCam* camera = window.controller().FindCameraBySerial("12345678");
                                  if (platform.world().Fx3("12345678")->resets() == 0) {
                                    return false;
                                  }
                                  return camera != nullptr && camera->state >= kStateDiagnosedOk &&
                                         camera->GetParam(prop::kFirmwareFpga) == "01.18";
                                });
  const Figure emergency = Measure(OSTREL_DEMO_DIR "/emergency.xml", "52341679",
                                   [](COstrelDlg& window, sim::SimPlatform& platform) {
                                     // Phase 2 ends with a reset, after which the camera boots from its flash
                                     // and is read again.
                                     const veCam* camera = window.controller().FindCameraBySerial("52341679");
                                     return platform.world().Fx3("52341679")->resets() > 0 &&
                                            camera != nullptr && camera->state >= kStateDiagnosedOk;
                                   });
  // The package update against a server that answers for its list after 6 s, downloading the installer and
  // declining to close for it.
  testing_support::ServerProcess slow(OSTREL_UPDATE_SERVER,
                                      {"--root", OSTREL_DEMO_DIR "/server", "--sign-key",
                                       OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem", "--fault",
                                       "wait-6000", "--fault-file", "software_info.xml"});
  setenv(settings::kUpdateHost.name, slow.host().c_str(), 1);
  setenv(settings::kPublisherKey.name, OSTREL_DEMO_DIR "/publisher_key.pem", 1);
  const Figure package = Measure(
      OSTREL_DEMO_DIR "/scenario.xml", "12345678",
      [](COstrelDlg& window, sim::SimPlatform&) { return !window.FlowRunning(); },
      [](COstrelDlg& window) { window.OnUpdateSoftwarePackage(); }, {PromptAnswer::kYes, PromptAnswer::kNo});
  Print("Demo firmware update with its reset", update);
  Print("Emergency update, both phases", emergency);
  Print("Package update from a server that answers after 6 s", package);
  return update.finished && emergency.finished && package.finished ? 0 : 1;
}
