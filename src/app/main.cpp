// COstrel: parses the command line, builds the platform (the real PC or the simulated one), runs the main
// window and ends with the exit code the run left in the command line.
#include <QApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app_session.h"
#include "app/command_line.h"
#include "app/program_platform.h"
#include "app/program_services.h"
#include "app/stop_signals.h"
#include "app/working_folder.h"
#include "platform/display.h"
#include "platform/settings.h"
#include "ui/ostrel_dlg.h"
#include "ui/qt_prompts.h"
#include "util/c_locale.h"
#include "util/error.h"
#include "util/program_version.h"
#include "util/running_log.h"

namespace {

// Exit code of a run that cannot start because its simulated world is unusable.
constexpr int kExitBadScenario = 3;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether the window can be shown: the user chose a platform of Qt's, or a display the environment names
// can be opened (then Qt is pointed at the one that answers). `named` says what was named.
bool HasDisplay(std::string* named) {
  if (!Environment("QT_QPA_PLATFORM").empty()) {
    return true;
  }
  const ostrel::DisplayCheck check =
      ostrel::CheckDisplay(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
  *named = check.named;
  if (!check.x11 && !check.wayland) {
    return false;
  }
  if (const std::string only = check.OnlyPlatform(); !only.empty()) {
    setenv("QT_QPA_PLATFORM", only.c_str(), 1);
  }
  return true;
}

// An installed program works in its own folder: paths the user gave relative to where they started it mean
// files there, and its messages name them whole.
void FromStartFolder(ostrel::OSTREL_CommandLine& command_line, const std::string& start) {
  const auto absolute = [&start](const std::string& path) {
    return path.empty() || path[0] == '/' ? path : start + "/" + path;
  };
  if (command_line.diag_path_given != 0) {
    const std::string path = absolute(command_line.diag_path);
    std::snprintf(command_line.diag_path, sizeof command_line.diag_path, "%s", path.c_str());
  }
  for (const ostrel::FirmwareKindEntry& entry : command_line.firmwares.entries()) {
    const std::string file = command_line.GetFW_File(entry.kind);
    if (!file.empty()) {
      command_line.SetFWFileName(entry.kind, absolute(file));
    }
  }
}

// Qt's own notes (a plugin that cannot raise a window, a defaulted runtime folder) go into the running log;
// standard error keeps only what a user must read, so that a cron job mails nothing on success.
void QtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const std::string text = message.toStdString();
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    std::fprintf(stderr, "Ostrel: %s\n", text.c_str());
    return;
  }
  ostrel::Log("Qt: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // The GNU conventions beside the window's own options: they answer at once and start nothing.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(ostrel::kUsageText, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("Ostrel %s\n", ostrel::kVersionNumber);
      return 0;
    }
  }
  // Before any thread starts: a signal ends the run cleanly.
  ostrel::StopSignals stops;
  ostrel::OSTREL_CommandLine command_line;
  command_line.Parse(argc, argv);

  // The window needs a display; unattended (-hide_ui) the run needs none, over ssh, from cron or a service.
  // A display that is named but cannot be opened (a stale ssh -X, a cron line's DISPLAY=:0 after the session
  // ended) is the same as none.
  std::string named;
  if (!HasDisplay(&named)) {
    if (command_line.hide_ui == 0) {
      if (named.empty()) {
        std::fprintf(stderr,
                     "Ostrel: there is no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not "
                     "set)\n");
      } else {
        std::fprintf(stderr, "Ostrel: the display named cannot be opened (%s)\n", named.c_str());
      }
      std::fprintf(stderr, "Run it with -hide_ui to work without a window.\n");
      return ostrel::kExitNoDisplay;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Nobody could see or answer a box: unless the user said how, each is answered No (nothing is changed).
    // Said in the running log: it is how the run goes, not an error.
    if (Environment(ostrel::settings::kPrompts.name).empty()) {
      setenv(ostrel::settings::kPrompts.name, "no", 1);
      ostrel::Log("Ostrel: no display: every question is answered No (OSTREL_PROMPTS=yes answers Yes)\n");
    }
  }

  // An installed program works in the user's own folder, never in whatever folder it was started from.
  const ostrel::WorkingFolder folder = ostrel::ChooseWorkingFolder();
  if (!folder.problem.empty()) {
    std::fprintf(stderr, "Ostrel: %s\n", folder.problem.c_str());
    return ostrel::kExitNoWorkingFolder;
  }
  command_line.default_report_path = folder.report_path;
  if (folder.per_user) {
    FromStartFolder(command_line, folder.start_folder);
  }

  std::unique_ptr<ostrel::ProgramPlatform> platform;
  try {
    platform = std::make_unique<ostrel::ProgramPlatform>();
  } catch (const ostrel::Error& error) {
    std::fprintf(stderr, "Ostrel: %s\n", error.what());
    return kExitBadScenario;
  }
  ostrel::Ports ports = platform->ports();
  qInstallMessageHandler(QtMessage);
  QApplication application(argc, argv);
  // The GUI library has taken the user's locale; numbers and times keep the C conventions.
  ostrel::UseCFormatsForNumbersAndTimes();
  ostrel::QtPrompts window_prompts;
  if (ports.prompts == nullptr) {
    ports.prompts = &window_prompts;
  }

  ostrel::ProgramServices services;
  ostrel::AppSession session(ports, services, &command_line, folder.path);
  session.controller().SetShownWorkFolder(folder.shown_path);
  services.Attach(&session.controller());
  ostrel::COstrelDlg window(session);
  window.ShowReplayOf(platform->replay_of());
  window_prompts.SetOwner(&window);
  // The window runs as the application's modal main window; hiding it (-hide_ui) does not end the run,
  // closing it does.
  application.setQuitOnLastWindowClosed(false);
  QObject::connect(&window, &QDialog::finished, &application, [] { QCoreApplication::exit(0); });
  window.show();
  QTimer::singleShot(0, &window, [&window] { window.OnInitDialog(); });
  // A signal ends the scan and closes the window (a running firmware update ends first); forgotten before
  // the window and the session go.
  const ostrel::StopSignals::Target stop(&stops, [&session, &application] {
    session.controller().RequestEnd(ostrel::ProgramEnd::kStopped);
    QMetaObject::invokeMethod(
        &application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  application.exec();
  // A firmware update the user closed the window on runs to its end: the camera is not left half written.
  window.WaitForFlows();
  // The run ends now, whatever the scan worker is doing: a cycle that does not end soon (a transfer to an
  // unreachable server has no time-out) is not waited for.
  const int exit_code = stops.received() != 0 ? stops.ExitCode() : session.ExitCode();
  if (stops.received() != 0) {
    std::fprintf(stderr, "Ostrel: stopped by %s\n", ostrel::StopSignals::Name(stops.received()).c_str());
  }
  for (int i = 0; i < 50 && session.controller().CycleRunning(); ++i) {
    ports.clock->SleepMs(100);
  }
  if (session.controller().CycleRunning()) {
    session.StopDebugLog();  // its shared objects go, whatever the worker is doing
    ports.processes->ExitProcess(exit_code);
  }
  return exit_code;
}
