// Reports and JSON documents written from any texts: other programs' debug lines and process names, the
// texts a camera and its hardware report give, file names in findings. A conforming XML parser (libxml2)
// must take every report, and a strict JSON parser every JSON document, whatever bytes the texts hold.
#include <libxml/parser.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "app/ctl_documents.h"
#include "debugcapture/debug_log_monitor.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/hw_item_tree.h"
#include "fuzz_support.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "platform/processes.h"
#include "sim/sim_platform.h"
#include "util/running_log.h"

namespace {

using namespace ostrel;

// Every process is named by the input.
class NamedProcesses : public Processes {
 public:
  std::optional<std::vector<std::string>> ListProcessNames(int* /*error*/) override { return {{name}}; }
  std::optional<std::string> ProcessName(std::uint32_t /*pid*/) override { return name; }
  std::optional<std::uint64_t> ProcessStartTime(std::uint32_t /*pid*/) override { return std::nullopt; }
  void ExitProcess(int /*code*/) override {}
  std::string name;
};

class FedLog : public DebugLogMonitor {
 public:
  using DebugLogMonitor::DebugLogMonitor;
  using DebugLogMonitor::OnDebugString;
};

// A controller on a simulated world of one camera that tells nothing (its record, filled by each input, stays
// free of what the library says), whose working folder is a folder of the fuzzing process (the
// controller takes the current one when it is made; the fuzzer's own stays current, as it names the corpus
// by relative paths).
struct World {
  World() {
    const std::string folder = fuzz::Folder();
    mkdir((folder + "/temp").c_str(), 0700);
    std::ofstream(folder + "/world.xml")
        << "<ostrel_scenario><camera><param name='device_sn' status='12'/></camera></ostrel_scenario>";
    const std::filesystem::path started = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    platform = std::make_unique<sim::SimPlatform>(folder + "/world.xml");
    controller = std::make_unique<veCam_Controller>(platform->ports(), services);
    std::filesystem::current_path(started);
    NullLogSink quiet;
    const LogTo to(quiet);
    controller->EnumerateCameras();
    report = folder + "/report.xml";
  }
  CycleServices services;
  std::unique_ptr<sim::SimPlatform> platform;
  std::unique_ptr<veCam_Controller> controller;
  HwItemTree tree;
  std::string report;
};

void MustBeXml(const char* file) {
  const xmlDocPtr document =
      xmlReadFile(file, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr) {
    __builtin_trap();
  }
  xmlFreeDoc(document);
}

void MustBeJson(const std::string& text) {
  if (!nlohmann::json::accept(text)) {
    __builtin_trap();
  }
}

// The hardware report as the hardware-information library writes it, a device's name being `name`.
void WriteHardwareReport(const veCam_Controller& controller, const std::string& name) {
  pugi::xml_document document;
  pugi::xml_node property = document.append_child("HWINFO").append_child("COMPUTER").append_child("Property");
  property.append_child("Entry").text().set("Operating System");
  property.append_child("Description").text().set(name.c_str());
  document.save_file(controller.WorkPath("temp/hw_arch.xml").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  // The input's texts, apart at each zero byte: in turn a debug line, a camera's text, a file name.
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < size && texts.size() <= 64; ++i) {
    if (data[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back() += static_cast<char>(data[i]);
    }
  }
  const auto text = [&](std::size_t i) { return i < texts.size() ? texts[i] : std::string(); };

  veCam_Controller& controller = *world.controller;
  controller.issues.Clear();
  veCam& camera = controller.GetCameraByID(0);
  camera.ClearParams();
  camera.state = kStateDiagnosedWithIssues;
  camera.SetSerialNumber("12345678");
  const char* names[] = {prop::kModelName, prop::kFirmwareFpga, prop::kDeviceUserId, prop::kHostSetup,
                         prop::kSensorModel};
  NamedProcesses processes;
  processes.name = text(2);
  FedLog log(&processes);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    switch (i % 3) {
      case 0:
        log.OnDebugString(static_cast<std::uint32_t>(i), texts[i].c_str());
        break;
      case 1:
        camera.SetParamValue(names[(i / 3) % std::size(names)], texts[i]);
        break;
      default:
        controller.issues.NewPublicIssue(3012, kIssueError, "12345678", prop::kFirmwareFpga,
                                         ("The file " + texts[i] + " cannot be read").c_str());
    }
  }
  WriteHardwareReport(controller, text(1));
  if (!DiagnosticReport(controller, world.tree).SaveReport(world.report, &log)) {
    __builtin_trap();
  }
  MustBeXml(world.report.c_str());
  MustBeJson(ListDocument(controller, true));
  MustBeJson(DiagnoseDocument(controller, true));
  MustBeJson(ReportDocument(world.report, true));
  return 0;
}
