/*
 * Gathers the command line's firmware switches and the session's proxy into SequenceOptions, then
 * gives the start object the update sequence as a callback to run; a standard exception from
 * either is logged and returned as false.
 */
#include "app/firmware_flow.h"

#include <exception>

#include "app/app_session.h"
#include "update/update_sequence.h"
#include "util/running_log.h"

namespace ostrel {

bool RunFirmwareFlow(AppSession& session, CycleServices& services, UpdateWindow& window, JobList& jobs,
                     bool quiet) {
  SequenceOptions options;
  if (const OSTREL_CommandLine* command_line = session.command_line()) {
    options.offline = command_line->offline != 0;
    options.no_signature = command_line->fw_cpu_no_sign != 0;
    // Points into the session's command line, which must outlive the sequence.
    options.files = &command_line->firmwares;
  }
  options.proxy_used = session.proxy_used;
  options.proxy = session.proxy;
  const Ports& ports = session.ports();
  try {
    FirmwareUpdateSequence sequence(session.controller(), *ports.prompts, window, jobs, options);
    // The callback holds the sequence by reference, so the sequence is built first and destroyed
    // last.
    FirmwareUpdateStart start(session.controller(), services, *ports.prompts, *ports.clock, window, jobs,
                              [&sequence] { return sequence.RunFirmwareUpdate(); });
    return start.StartFirmwareUpdate(quiet);
  } catch (const std::exception& error) {
    // The thread that runs the flow must not take the program with it.
    Log("Firmware update error %s\n", error.what());
    window.SetScanCheckEnabled(true);
    return false;
  }
}

}  // namespace ostrel
