// Firmware definitions files against a few model names.
#include "firmware/firmware_definitions.h"
#include "fuzz_support.h"
#include "inventory/issue_list.h"
#include "inventory/ve_cam.h"
#include "util/running_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = ostrel::fuzz::WriteInput("fw_update_tools_map.xml", data, size);
  for (const char* model : {"PE013MG", "RL031MC", ""}) {
    // Camera and issue list are made anew for each model, so nothing parsed for one model reaches
    // the next.
    ostrel::veCam camera;
    camera.SetParamValue("model name", model);
    ostrel::IssueList issues(nullptr);
    ostrel::ParseFirmwareDefinitions(camera, issues, file);
    // Each step's own updater_par is looked up again on the same camera; the result is dropped, as
    // only surviving the lookup counts.
    for (const ostrel::ProgrammingStep& step : camera.CopySteps()) {
      (void)camera.GetProgrammingStep(step.updater_par);
    }
  }
  return 0;
}
