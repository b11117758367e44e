#include "app/ctl_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_session.h"
#include "app/console_flow.h"
#include "app/ctl_documents.h"
#include "app/ctl_metrics.h"
#include "app/firmware_flow.h"
#include "app/program_platform.h"
#include "app/program_services.h"
#include "app/report_replay.h"
#include "app/working_folder.h"
#include "inventory/version.h"
#include "util/error.h"
#include "util/private_files.h"

namespace ostrel {

namespace {

namespace fs = std::filesystem;

// No firmware file of any kind comes near this size (the largest flash is 8 MB).
constexpr off_t kMaxFirmwareFile = 16l << 20;

// How long a camera reset by its update may take to be listed again: 30 cycles half a second apart.
constexpr int kCameraReturnTries = 30;
constexpr std::uint32_t kCameraReturnPauseMs = 500;

// A path as the user gave it, made absolute (the messages name it so).
std::string Absolute(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.string();
}

// One scan cycle, as the window's worker runs it, and the connection tree the report writes.
void Cycle(AppSession& session) {
  std::error_code error;
  fs::create_directory(session.controller().WorkPath("temp"), error);
  session.controller().RequestScan();
  session.controller().RunScanCycle();
  session.RebuildHwTree();
}

class CtlRun {
 public:
  CtlRun(const CtlOptions& options, std::FILE* out, std::FILE* err, StopSignals* stops)
      : options_(options), out_(out), err_(err), stops_(stops) {}

  int Run();

 private:
  // A metrics run that cannot scan still writes its file, so that a watch that fails is seen; then it fails.
  int FailBeforeScan(const std::string& problem, int exit_code, const char* reason) {
    if (options_.command == "metrics" && !options_.textfile_folder.empty()) {
      const int written = WriteMetrics(FailedScanMetrics(Outcome(false, reason, 0)));
      if (written != kCtlDone) {
        return written;
      }
    }
    return Fail(problem, exit_code);
  }
  int Fail(const std::string& problem, int exit_code) {
    std::fprintf(err_, "ostrelctl: %s\n", problem.c_str());
    Print(ErrorDocument(options_.command, problem, exit_code, options_.json));
    return exit_code;
  }
  void Print(const std::string& text) { std::fputs(text.c_str(), out_); }
  int Update(AppSession& session, CycleServices& services);
  // The components an update was to bring to the offered versions that read back otherwise, a line each.
  // Whether the update programs the component with the version the server offers (not from a file).
  bool ProgramsOffered(const ComponentChange& change) const;
  // A line for each component the update would program with an older version than the camera's.
  std::string OlderOffers(const std::vector<ComponentChange>& before) const;
  std::string NotAsOffered(const std::vector<ComponentChange>& before, const veCam& again) const;
  int Report(AppSession& session);
  int Metrics(veCam_Controller& controller, const ScanOutcome& scan);
  // The run's outcome now: a failure's reason, and the last successful scan's time (this run's, or the one
  // the metrics file of the last run states).
  ScanOutcome Outcome(bool complete, const char* failure, double seconds) const;
  // The metrics printed, or written as the textfile folder's ostrel.prom.
  int WriteMetrics(const std::string& text);
  // Writes the world of a saved report; no camera is scanned.
  int Replay();

  const CtlOptions& options_;
  std::FILE* out_;
  std::FILE* err_;
  StopSignals* stops_;
  OSTREL_CommandLine command_line_;
  std::string report_path_;
};

int CtlRun::Run() {
  if (!options_.report_path.empty()) {
    report_path_ = Absolute(options_.report_path);
  }
  if (options_.command == "replay") {
    return Replay();
  }
  command_line_.offline = options_.offline ? 1 : 0;
  for (const auto& [kind, file] : options_.files) {
    // A firmware file is a regular file of an image's size: a FIFO would hang the update, a folder or a
    // device is no image.
    struct stat status {};
    if (stat(file.c_str(), &status) == 0 && (!S_ISREG(status.st_mode) || status.st_size > kMaxFirmwareFile)) {
      return Fail("--file " + kind + " " + file +
                      (S_ISREG(status.st_mode) ? ": larger than any firmware image" : ": not a regular file"),
                  kCtlUsage);
    }
    command_line_.SetFWFileName(command_line_.GetFWTypeFromCMD(kind), Absolute(file));
  }
  std::unique_ptr<ProgramPlatform> platform;
  try {
    platform = options_.command == "record"
                   ? std::make_unique<ProgramPlatform>(Absolute(options_.record_path))
                   : std::make_unique<ProgramPlatform>();
  } catch (const Error& error) {
    return FailBeforeScan(error.what(), kCtlBadWorld, "world");
  }
  const WorkingFolder folder = ChooseWorkingFolder();
  if (!folder.problem.empty()) {
    return FailBeforeScan(folder.problem, kCtlNoWorkingFolder, "working_folder");
  }
  command_line_.default_report_path = folder.report_path;
  // Questions are answered Yes (the update only runs with --yes) and shown on standard error; outside the
  // update the only one is whether to keep the system's proxy.
  ScriptedPrompts prompts(true, err_);
  Ports ports = platform->ports();
  ports.prompts = &prompts;
  ProgramServices services;
  AppSession session(ports, services, &command_line_, folder.path);
  services.Attach(&session.controller());
  // A signal ends the scan where it can end; forgotten before the session goes.
  const StopSignals::Target stop(stops_,
                                 [&session] { session.controller().RequestEnd(ProgramEnd::kStopped); });
  if (session.controller().IsSiblingProgramRunning()) {
    return FailBeforeScan("Another Velmora program holds the cameras; close it and try again.",
                          kCtlCamerasHeld, "sibling_program");
  }
  session.SetupProxy();
  if (options_.command == "report") {
    session.StartDebugLog();  // the report carries what the programs wrote during the cycle
  }
  const auto cycle_start = std::chrono::steady_clock::now();
  Cycle(session);
  const std::chrono::duration<double> cycle_time = std::chrono::steady_clock::now() - cycle_start;
  veCam_Controller& controller = session.controller();
  if (controller.end_requested() == ProgramEnd::kStopped) {
    if (options_.command == "metrics" && !options_.textfile_folder.empty()) {
      WriteMetrics(FailedScanMetrics(Outcome(false, "stopped", cycle_time.count())));
    }
    return kCtlStopped;
  }
  if (options_.command == "metrics") {
    // A stopped scan is a figure too: the metrics say so, and the exit code as for every command.
    const bool complete = controller.end_requested() == ProgramEnd::kNone;
    const int written = Metrics(controller, Outcome(complete, "camera_held", cycle_time.count()));
    return written != kCtlDone ? written : complete ? kCtlDone : kCtlCamerasHeld;
  }
  if (controller.end_requested() != ProgramEnd::kNone) {
    return Fail("Another application holds a camera; close it and try again.", kCtlCamerasHeld);
  }
  if (options_.command == "list") {
    Print(ListDocument(controller, options_.json));
  } else if (options_.command == "diagnose") {
    Print(DiagnoseDocument(controller, options_.json));
  } else if (options_.command == "updates") {
    Print(UpdatesDocument(controller, options_.json));
  } else if (options_.command == "update") {
    return Update(session, services);
  } else if (options_.command == "record") {
    // The session is in the file as far as it went, whatever the update's outcome.
    int result = kCtlDone;
    if (options_.camera.empty()) {
      Print(DiagnoseDocument(controller, options_.json));
    } else {
      result = Update(session, services);
    }
    std::fprintf(err_, "The USB3 session is recorded in %s.\n", Absolute(options_.record_path).c_str());
    return result;
  } else if (options_.command == "report") {
    return Report(session);
  }
  return kCtlDone;
}

int CtlRun::Update(AppSession& session, CycleServices& services) {
  veCam_Controller& controller = session.controller();
  veCam* camera = controller.FindCameraBySerial(options_.camera);
  if (camera == nullptr) {
    return Fail("No camera with serial number " + options_.camera + " was found.", kCtlUpdateFailed);
  }
  // The kinds named, in the order given, as the window's command line queues them; a file names its kind.
  JobList jobs;
  std::vector<std::string> kinds = options_.kinds;
  for (const auto& [kind, file] : options_.files) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
      kinds.push_back(kind);
    }
  }
  std::string refused;
  for (const std::string& kind : kinds) {
    const ProgrammingStep step = camera->GetProgrammingStep(command_line_.GetFWTypeFromCMD(kind));
    if (!step.valid) {
      refused += (refused.empty() ? "" : ", ") + kind;
    }
    jobs.AddJobFromStep(step, *session.ports().prompts);
  }
  std::vector<ComponentChange> before = ComponentVersions(*camera);
  if (!refused.empty()) {
    // A kind that makes no job is an update that cannot be done: nothing runs, and nothing is claimed.
    Print(UpdateDocument(options_.camera, false, std::move(before), camera, options_.json));
    std::fprintf(err_,
                 "ostrelctl: the firmware update of %s failed.\nThis camera has no firmware option %s.\n",
                 options_.camera.c_str(), refused.c_str());
    return kCtlUpdateFailed;
  }
  // An older version than the camera holds is programmed only when asked for: a stale mirror must not roll
  // a fleet back.
  if (const std::string older = OlderOffers(before); !older.empty() && !options_.allow_older) {
    Print(UpdateDocument(options_.camera, false, std::move(before), camera, options_.json));
    std::fprintf(err_, "ostrelctl: the firmware update of %s failed.\n%s--allow-older programs it.\n",
                 options_.camera.c_str(), older.c_str());
    return kCtlUpdateFailed;
  }
  ConsoleUpdateWindow window(session, *camera, !kinds.empty(), err_);
  bool updated = RunFirmwareFlow(session, services, window, jobs, false);
  if (controller.end_requested() == ProgramEnd::kStopped) {
    return kCtlStopped;  // the update ran to its end; reading the camera again is left out
  }
  if (controller.end_requested() != ProgramEnd::kNone) {
    // Another program (another run, from another session or user) holds the camera or its lock.
    return Fail("Another program holds camera " + options_.camera + "; try again when it has finished.",
                kCtlCamerasHeld);
  }
  // Read again, as the window does after an update; a camera that was reset takes a moment to come back.
  const veCam* again = nullptr;
  for (int wait = 0; again == nullptr && wait < kCameraReturnTries; ++wait) {
    if (wait > 0) {
      session.ports().clock->SleepMs(kCameraReturnPauseMs);
    }
    controller.ClearAllCameras();
    Cycle(session);
    again = controller.FindCameraBySerial(options_.camera);
  }
  const std::string not_offered = again != nullptr && updated ? NotAsOffered(before, *again) : "";
  updated = updated && not_offered.empty();
  Print(UpdateDocument(options_.camera, updated, std::move(before),
                       controller.FindCameraBySerial(options_.camera), options_.json));
  if (!updated) {
    std::fprintf(err_, "ostrelctl: the firmware update of %s failed.\n%s", options_.camera.c_str(),
                 not_offered.c_str());
  }
  return updated ? kCtlDone : kCtlUpdateFailed;
}

bool CtlRun::ProgramsOffered(const ComponentChange& change) const {
  const bool named =
      std::find(options_.kinds.begin(), options_.kinds.end(), change.kind) != options_.kinds.end();
  const bool from_file = std::any_of(options_.files.begin(), options_.files.end(),
                                     [&](const auto& file) { return file.first == change.kind; });
  return options_.kinds.empty() && options_.files.empty()
             ? IsVersionOutdated(change.before.c_str(), change.offered.c_str())
             : named && !from_file;
}

std::string CtlRun::OlderOffers(const std::vector<ComponentChange>& before) const {
  std::string lines;
  for (const ComponentChange& change : before) {
    if (!options_.offline && ProgramsOffered(change) && IsOfferedOlder(change.before, change.offered)) {
      lines += OlderOfferLine(change.name, change.before, change.offered) + "\n";
    }
  }
  return lines;
}

std::string CtlRun::NotAsOffered(const std::vector<ComponentChange>& before, const veCam& again) const {
  // Images from files or from temp/ are the user's choice: only what the server offered is held to it.
  if (options_.offline) {
    return "";
  }
  std::string lines;
  for (const ComponentChange& change : before) {
    const bool programmed = ProgramsOffered(change);
    const std::string now = again.GetParam(change.name.c_str());
    if (programmed && !change.offered.empty() &&
        (now.empty() || CompareVersionString(now.c_str(), change.offered.c_str(), 0) != 0)) {
      lines += change.name + " reads " + (now.empty() ? "no version" : now) + " after the update, but " +
               InFormOf(change.offered, change.before) + " was offered.\n";
    }
  }
  return lines;
}

int CtlRun::Report(AppSession& session) {
  const std::string path = report_path_.empty() ? Absolute(command_line_.default_report_path) : report_path_;
  errno = 0;
  if (!session.SaveReport(path)) {
    return Fail("The diagnostic report could not be written to " + path + "\n" +
                    (errno != 0 ? ReplaceFileFailure(path, errno) : "the report could not be made"),
                kCtlReportNotWritten);
  }
  Print(ReportDocument(path, options_.json));
  return kCtlDone;
}

// Writes `text` as the file `path` whole (ReplaceFile: a fresh file beside it, renamed into place, so that
// node_exporter's collector or the next run never reads half of it); empty, else the reason.
std::string WriteWhole(const std::string& path, const std::string& text) {
  errno = 0;
  if (ReplaceFile(path, [&](std::FILE* file) { std::fwrite(text.data(), 1, text.size(), file); })) {
    return {};
  }
  return errno != 0 ? ReplaceFileFailure(path, errno) : "it could not be written";
}

int CtlRun::Replay() {
  SavedReport report;
  if (const std::string problem = ReadSavedReport(report_path_, report); !problem.empty()) {
    return Fail(problem, kCtlReportNotWritten);
  }
  const std::string folder = Absolute(options_.world_folder);
  if (const std::string problem = WriteReplayWorld(report, report_path_, folder); !problem.empty()) {
    return Fail(problem, kCtlReportNotWritten);
  }
  Print(ReplayDocument(folder, options_.json));
  return kCtlDone;
}

int CtlRun::Metrics(veCam_Controller& controller, const ScanOutcome& scan) {
  std::optional<CameraHistory> history;
  if (!options_.state_file.empty()) {
    history = CameraHistory::Read(options_.state_file);
    // A stopped scan did not look at every camera: it says nothing of who has gone.
    if (scan.complete) {
      std::vector<std::string> present;
      for (const veCam* camera : ListedCameras(controller)) {
        present.push_back(camera->GetSerialNumber());
      }
      history->Update(present);
      if (const std::string problem = WriteWhole(options_.state_file, history->Text()); !problem.empty()) {
        return Fail("The camera history could not be written to " + options_.state_file + "\n" + problem,
                    kCtlReportNotWritten);
      }
    }
  }
  return WriteMetrics(MetricsDocument(controller, scan, history ? &*history : nullptr));
}

ScanOutcome CtlRun::Outcome(bool complete, const char* failure, double seconds) const {
  ScanOutcome outcome;
  outcome.seconds = seconds;
  outcome.complete = complete;
  outcome.failure = complete ? "" : failure;
  outcome.finished_at =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (complete) {
    outcome.last_success_at = outcome.finished_at;
  } else if (!options_.textfile_folder.empty()) {
    outcome.last_success_at = LastSuccessIn(options_.textfile_folder + "/ostrel.prom");
  }
  return outcome;
}

int CtlRun::WriteMetrics(const std::string& text) {
  if (options_.textfile_folder.empty()) {
    Print(text);
    return kCtlDone;
  }
  if (const std::string problem = WriteWhole(options_.textfile_folder + "/ostrel.prom", text);
      !problem.empty()) {
    return Fail("The metrics could not be written into " + options_.textfile_folder + "\n" + problem,
                kCtlReportNotWritten);
  }
  return kCtlDone;
}

}  // namespace

int RunCtl(const CtlOptions& options, std::FILE* out, std::FILE* err, StopSignals* stops) {
  return CtlRun(options, out, err, stops).Run();
}

}  // namespace ostrel
