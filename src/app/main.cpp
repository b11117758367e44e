// COstrel: parses the command line, builds the platform (the real PC or the simulated one), runs the main
// window and ends with the exit code the run left in the command line.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/app_session.h"
#include "app/command_line.h"
#include "app/program_platform.h"
#include "app/program_services.h"
#include "app/working_folder.h"
#include "ui/ostrel_dlg.h"
#include "ui/qt_prompts.h"
#include "util/c_locale.h"
#include "util/error.h"

namespace {

// Exit code of a run that cannot start because its simulated world is unusable.
constexpr int kExitBadScenario = 3;

}  // namespace

int main(int argc, char** argv) {
  ostrel::OSTREL_CommandLine command_line;
  command_line.Parse(argc, argv);

  // An installed program started from the menu works in the user's own folder.
  const ostrel::WorkingFolder folder = ostrel::ChooseWorkingFolder();
  if (!folder.problem.empty()) {
    std::fprintf(stderr, "Ostrel: %s\n", folder.problem.c_str());
  }
  command_line.default_report_path = folder.report_path;

  std::unique_ptr<ostrel::ProgramPlatform> platform;
  try {
    platform = std::make_unique<ostrel::ProgramPlatform>();
  } catch (const ostrel::Error& error) {
    std::fprintf(stderr, "Ostrel: %s\n", error.what());
    return kExitBadScenario;
  }
  ostrel::Ports ports = platform->ports();
  QApplication application(argc, argv);
  // The GUI library has taken the user's locale; numbers and times keep the C conventions.
  ostrel::UseCFormatsForNumbersAndTimes();
  ostrel::QtPrompts window_prompts;
  if (ports.prompts == nullptr) {
    ports.prompts = &window_prompts;
  }

  ostrel::ProgramServices services;
  ostrel::AppSession session(ports, services, &command_line);
  services.Attach(&session.controller());
  ostrel::COstrelDlg window(session);
  window_prompts.SetOwner(&window);
  // The window runs as the application's modal main window; hiding it (-hide_ui) does not end the run,
  // closing it does.
  application.setQuitOnLastWindowClosed(false);
  QObject::connect(&window, &QDialog::finished, &application, [] { QCoreApplication::exit(0); });
  window.show();
  QTimer::singleShot(0, &window, [&window] { window.OnInitDialog(); });
  application.exec();
  // A firmware update the user closed the window on runs to its end: the camera is not left half written.
  window.WaitForFlows();
  // The run ends now, whatever the scan worker is doing: a cycle that does not end soon (a transfer to an
  // unreachable server has no time-out) is not waited for.
  for (int i = 0; i < 50 && session.controller().CycleRunning(); ++i) {
    ports.clock->SleepMs(100);
  }
  if (session.controller().CycleRunning()) {
    ports.processes->ExitProcess(command_line.exit_code);
  }
  return command_line.exit_code;
}
