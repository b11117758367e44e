#include "app/ctl_documents.h"

#include <algorithm>

#include "diagnostics/hw_item_text.h"
#include "diagnostics/issue_catalogue.h"
#include "inventory/firmware_kinds.h"
#include "inventory/issue_ids.h"
#include "inventory/issue_list.h"
#include "inventory/property_names.h"
#include "inventory/ve_cam_controller.h"
#include "inventory/version.h"
#include "util/json_writer.h"

namespace ostrel {

namespace {

// Written first in each JSON document, so that a reader can tell which layout it has.
constexpr int kSchema = 1;

// Rows of cells written as columns, each as wide as its widest cell (in characters, not bytes).
class TextTable {
 public:
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  // Works in two passes, because a column's width is known only once the last row is in. Rows may
  // differ in length; the widths grow to fit the longest. The rows are cleared at the end, so the
  // same table can be filled again.
  std::string Take(const std::string& indent = "") {
    std::vector<std::size_t> widths;
    for (const auto& row : rows_) {
      widths.resize(std::max(widths.size(), row.size()), 0);
      for (std::size_t i = 0; i < row.size(); ++i) {
        widths[i] = std::max(widths[i], Characters(row[i]));
      }
    }
    std::string out;
    for (const auto& row : rows_) {
      std::string line = indent;
      for (std::size_t i = 0; i < row.size(); ++i) {
        line += row[i];
        if (i + 1 < row.size()) {
          // With a widest cell of 9 characters, a cell of 5 gets 9 - 5 + 2 = 6 blanks, so at least
          // two blanks part the columns. The last cell of a row gets none.
          line.append(widths[i] - Characters(row[i]) + 2, ' ');
        }
      }
      // An empty last cell leaves the padding of the cell before it, which is cut here. In a line
      // of blanks only, npos + 1 wraps to 0 and the whole line is erased.
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + "\n";
    }
    rows_.clear();
    return out;
  }

 private:
  // Counts the bytes that begin a UTF-8 character. Continuation bytes have 10 as their top bits,
  // so masking with 0xC0 gives 0x80 and they are left out: the two bytes C3 BC count as one
  // character.
  static std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace

std::vector<const veCam*> ListedCameras(veCam_Controller& controller) {
  std::vector<const veCam*> cameras;
  for (int slot = 0; slot < kMaxCameras; ++slot) {
    const veCam& camera = controller.GetCameraByID(slot);
    if (camera.state != kStateFree) {
      cameras.push_back(&camera);
    }
  }
  std::stable_sort(cameras.begin(), cameras.end(), [](const veCam* a, const veCam* b) {
    return std::atoi(a->GetParam(prop::kOrderId).c_str()) < std::atoi(b->GetParam(prop::kOrderId).c_str());
  });
  return cameras;
}

namespace {

// Goes from component to kind name in two steps: the programming step whose ostrel_par is the
// component gives a kind number in updater_par, and the firmware-kind list gives that number's
// name. A step whose number is not in the list is passed over and the search goes on. The result
// is empty when nothing matches, which UpdatesDocument shows as null or "-".
std::string KindOfComponent(const veCam& camera, const char* component) {
  const FirmwareKindList kinds;
  for (const ProgrammingStep& step : camera.CopySteps()) {
    if (step.ostrel_par == component) {
      for (const FirmwareKindEntry& entry : kinds.entries()) {
        if (entry.kind == step.updater_par) {
          return entry.name;
        }
      }
    }
  }
  return {};
}

void CameraHead(JsonWriter& json, const veCam& camera) {
  json.Key("serial").String(camera.GetSerialNumber());
  json.Key("model").String(camera.GetParam(prop::kModelName));
  json.Key("interface").String(camera.GetParam(prop::kInterface));
  json.Key("status").String(StatusWord(camera.state));
  // The link as the hardware report found it, when it did.
  const CameraFacts facts = camera.Facts();
  if (facts.usb_link != UsbLink::kUnknown) {
    json.Key("link").BeginObject().Key("kind").String("usb");
    json.Key("version").String(facts.usb_link == UsbLink::kUsb3 ? "3.0" : "2.0").EndObject();
  } else if (const std::optional<PcieLink> link = facts.pcie_link) {
    json.Key("link").BeginObject().Key("kind").String("pcie");
    if (const std::optional<int> generation = PcieGeneration(link->speed_gts)) {
      json.Key("generation").Number(*generation);
    }
    if (link->width > 0) {
      json.Key("lanes").Number(link->width);
    }
    if (link->max_width > 0) {
      json.Key("max_lanes").Number(link->max_width);
    }
    json.EndObject();
  }
}

std::string CameraName(const veCam& camera) {
  return camera.GetParam(prop::kModelName) + "/" + camera.GetSerialNumber();
}

void Header(JsonWriter& json, const char* command) {
  json.BeginObject().Key("schema").Number(kSchema).Key("command").String(command);
}

// An issue's text below its head line: what it is, its details, its solution and steps.
std::string IssueText(const IssueRecord& issue) {
  const IssueDefinition* definition = FindIssueDefinition(issue.id);
  if (definition == nullptr) {
    return "";
  }
  std::string text = "  " + std::string(definition->description) + "\n";
  if (!issue.details.empty()) {
    text += "  Details: " + issue.details.str() + "\n";
  }
  if (definition->solution[0] != '\0') {
    text += "  Solution: " + std::string(definition->solution) + "\n";
  }
  const std::vector<std::string> steps = SolutionSteps(*definition);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    text += "  Step" + std::to_string(k) + ": " + steps[k] + "\n";
  }
  return text;
}

// Why no camera may have been found, as the window and the report say it: the camera library could not be
// loaded.
std::vector<IssueRecord> NoCameraFindings(veCam_Controller& controller) {
  std::vector<IssueRecord> findings;
  for (const IssueRecord& issue : controller.issues.Snapshot()) {
    if (issue.id == issue_id::kCameraLibraryMissing && !issue.is_internal) {
      findings.push_back(issue);
    }
  }
  return findings;
}

// The "findings" of list and updates (JSON), or their text after "No camera was found."
void FindingsJson(JsonWriter& out, const std::vector<IssueRecord>& findings) {
  out.Key("findings").BeginArray();
  for (const IssueRecord& issue : findings) {
    const IssueDefinition* definition = FindIssueDefinition(issue.id);
    out.BeginObject().Key("id").Number(issue.id).Key("details").String(issue.details.view());
    out.Key("description").String(definition != nullptr ? definition->description : "");
    out.Key("solution").String(definition != nullptr ? definition->solution : "");
    out.EndObject();
  }
  out.EndArray();
}

std::string NoCameraText(veCam_Controller& controller) {
  std::string text = "No camera was found.\n";
  for (const IssueRecord& issue : NoCameraFindings(controller)) {
    text += std::to_string(issue.id) + "  " + IssueStatusWord(issue.status) + "  PC\n" + IssueText(issue);
  }
  return text;
}

}  // namespace

std::string ListDocument(veCam_Controller& controller, bool json) {
  const std::vector<const veCam*> cameras = ListedCameras(controller);
  if (json) {
    JsonWriter out;
    Header(out, "list");
    out.Key("cameras").BeginArray();
    for (const veCam* camera : cameras) {
      out.BeginObject();
      CameraHead(out, *camera);
      out.Key("properties").BeginArray();
      for (const ParamEntry& entry : camera->CopyParams()) {
        out.BeginObject().Key("name").String(entry.name).Key("value").String(entry.value);
        out.Key("status").String(ParamStatusWord(controller.issues.GetParamStatus(*camera, entry.name)));
        out.EndObject();
      }
      out.EndArray().EndObject();
    }
    out.EndArray();
    FindingsJson(out, NoCameraFindings(controller));
    return out.EndObject().Take();
  }
  if (cameras.empty()) {
    return NoCameraText(controller);
  }
  TextTable table;
  table.Row({"STATUS", "MODEL", "S/N", "INTERFACE"});
  for (const veCam* camera : cameras) {
    table.Row({StatusWord(camera->state), camera->GetParam(prop::kModelName), camera->GetSerialNumber(),
               camera->GetParam(prop::kInterface)});
  }
  std::string text = table.Take();
  for (const veCam* camera : cameras) {
    text += "\n" + CameraName(*camera) + "\n";
    for (const ParamEntry& entry : camera->CopyParams()) {
      const int status = controller.issues.GetParamStatus(*camera, entry.name);
      table.Row({entry.name, entry.value, status == kParamNone ? "" : ParamStatusWord(status)});
    }
    text += table.Take("  ");
  }
  return text;
}

std::string DiagnoseDocument(veCam_Controller& controller, bool json) {
  const std::vector<IssueRecord> issues = controller.issues.Snapshot();
  const std::vector<const veCam*> cameras = ListedCameras(controller);
  if (json) {
    JsonWriter out;
    Header(out, "diagnose");
    out.Key("cameras").BeginArray();
    for (const veCam* camera : cameras) {
      out.BeginObject();
      CameraHead(out, *camera);
      out.EndObject();
    }
    out.EndArray().Key("issues").BeginArray();
    for (const IssueRecord& issue : issues) {
      out.BeginObject().Key("id").Number(issue.id).Key("status").String(IssueStatusWord(issue.status));
      out.Key("camera");
      issue.sn.empty() ? out.Null() : out.String(issue.sn);
      out.Key("property");
      issue.param_handle.empty() ? out.Null() : out.String(issue.param_handle.view());
      out.Key("details").String(issue.details.view()).Key("internal").Bool(issue.is_internal);
      const IssueDefinition* definition = FindIssueDefinition(issue.id);
      out.Key("description").String(definition != nullptr ? definition->description : "");
      out.Key("solution").String(definition != nullptr ? definition->solution : "");
      out.Key("steps").BeginArray();
      if (definition != nullptr) {
        for (const std::string& step : SolutionSteps(*definition)) {
          out.String(step);
        }
      }
      out.EndArray().EndObject();
    }
    out.EndArray().Key("chains").BeginArray();
    for (const veCam* camera : cameras) {
      out.BeginObject().Key("camera").String(camera->GetSerialNumber()).Key("hops").BeginArray();
      for (const HwItem& item : camera->CopyHwItems()) {
        out.BeginObject().Key("device").String(item.device.view()).Key("summary").String(item.summary.view());
        out.Key("explanation").String(ExplainHwItem(item)).Key("warnings").BeginArray();
        for (const char* name : LowLinkFacts(item)) {
          out.String(name);
        }
        out.EndArray().EndObject();
      }
      out.EndArray().EndObject();
    }
    return out.EndArray().EndObject().Take();
  }
  std::string text;
  for (const IssueRecord& issue : issues) {
    if (issue.is_internal) {
      continue;
    }
    const veCam* camera = issue.sn.empty() ? nullptr : controller.FindCameraBySerial(issue.sn);
    text += std::to_string(issue.id) + "  " + IssueStatusWord(issue.status) + "  " +
            (camera != nullptr  ? CameraName(*camera)
             : issue.sn.empty() ? "PC"
                                : issue.sn) +
            (issue.param_handle.empty() ? "" : "  " + issue.param_handle.str()) + "\n";
    text += IssueText(issue) + "\n";
  }
  if (text.empty()) {
    text = "No issue was found.\n\n";
  }
  for (const veCam* camera : cameras) {
    text += "Connection of " + CameraName(*camera) + ":\n";
    std::string indent = "  ";
    for (const HwItem& item : camera->CopyHwItems()) {
      const bool low = item.low_version || item.low_width || item.low_speed;
      text += indent + item.summary.str() + (low ? "  (warning)" : "") + "\n";
      indent += "  ";
    }
  }
  return text;
}

std::string UpdatesDocument(veCam_Controller& controller, bool json) {
  const std::vector<const veCam*> cameras = ListedCameras(controller);
  JsonWriter out;
  TextTable table;
  if (json) {
    Header(out, "updates");
    out.Key("cameras").BeginArray();
  } else {
    table.Row({"CAMERA", "COMPONENT", "KIND", "CURRENT", "AVAILABLE", "OUT OF DATE"});
  }
  for (const veCam* camera : cameras) {
    if (json) {
      out.BeginObject();
      CameraHead(out, *camera);
      out.Key("components").BeginArray();
    }
    for (const char* component : UpdateComponents) {
      const std::string current = camera->GetParam(component);
      // The offered version in the form of the installed one: "01.18" beside "01.16", never "1.18".
      const std::string available =
          InFormOf(camera->GetParam((std::string(component) + prop::kAvailSuffix).c_str()), current);
      if (current.empty() && available.empty()) {
        continue;
      }
      // Out of date as the update decides it: a warning on the component's property.
      const bool outdated = controller.issues.GetParamStatus(*camera, component) == kParamWarning;
      const std::string kind = KindOfComponent(*camera, component);
      if (json) {
        out.BeginObject().Key("name").String(component).Key("kind");
        kind.empty() ? out.Null() : out.String(kind);
        out.Key("current")
            .String(current)
            .Key("available")
            .String(available)
            .Key("out_of_date")
            .Bool(outdated);
        out.EndObject();
      } else {
        table.Row({CameraName(*camera), component, kind.empty() ? "-" : kind, current.empty() ? "-" : current,
                   available.empty() ? "-" : available, outdated ? "yes" : "no"});
      }
    }
    if (json) {
      out.EndArray().EndObject();
    }
  }
  if (json) {
    out.EndArray();
    FindingsJson(out, NoCameraFindings(controller));
    return out.EndObject().Take();
  }
  return cameras.empty() ? NoCameraText(controller) : table.Take();
}

std::string ReportDocument(const std::string& path, bool json) {
  if (!json) {
    // The bare path and a line break, with no words around it, so a script can take the output as
    // it is.
    return path + "\n";
  }
  JsonWriter out;
  Header(out, "report");
  return out.Key("path").String(path).EndObject().Take();
}

std::string ReplayDocument(const std::string& folder, bool json) {
  if (!json) {
    return folder + "/scenario.xml\n";
  }
  JsonWriter out;
  Header(out, "replay");
  return out.Key("world").String(folder).Key("scenario").String(folder + "/scenario.xml").EndObject().Take();
}

// Records the state before programming and leaves the after field empty for UpdateDocument. Each
// component gets an entry even when it has no version yet, because one may turn up after the
// update.
std::vector<ComponentChange> ComponentVersions(const veCam& camera) {
  std::vector<ComponentChange> versions;
  for (const char* component : UpdateComponents) {
    versions.push_back({component,
                        camera.GetParam(component),
                        {},
                        camera.GetParam((std::string(component) + prop::kAvailSuffix).c_str()),
                        KindOfComponent(camera, component)});
  }
  return versions;
}

// The camera is the one read after the update, or null when that reading failed; this is separate
// from updated, so a successful update can still lack new versions. The list comes by value, so
// filling in the after fields leaves the caller's copy alone.
std::string UpdateDocument(const std::string& serial, bool updated, std::vector<ComponentChange> before,
                           const veCam* camera, bool json) {
  for (ComponentChange& change : before) {
    change.after = camera != nullptr ? camera->GetParam(change.name.c_str()) : std::string();
  }
  if (json) {
    JsonWriter out;
    Header(out, "update");
    out.Key("camera").String(serial).Key("updated").Bool(updated).Key("read_again").Bool(camera != nullptr);
    out.Key("components").BeginArray();
    for (const ComponentChange& change : before) {
      if (change.before.empty() && change.after.empty()) {
        continue;
      }
      out.BeginObject().Key("name").String(change.name).Key("before").String(change.before);
      out.Key("after");
      // Null means that the camera was not read again; an empty string means that it was read but
      // gave no version for this component.
      camera != nullptr ? out.String(change.after) : out.Null();
      out.EndObject();
    }
    return out.EndArray().EndObject().Take();
  }
  std::string text = std::string(updated ? "The firmware of " : "The firmware update of ") + serial +
                     (updated ? " was updated.\n" : " failed.\n");
  // Without a second reading the NOW column would have nothing to show, so the text ends here
  // without a table.
  if (camera == nullptr) {
    return text + "The camera could not be read again.\n";
  }
  TextTable table;
  table.Row({"COMPONENT", "BEFORE", "NOW"});
  for (const ComponentChange& change : before) {
    if (!change.before.empty() || !change.after.empty()) {
      table.Row({change.name, change.before.empty() ? "-" : change.before,
                 change.after.empty() ? "-" : change.after});
    }
  }
  return text + table.Take();
}

std::string ErrorDocument(const std::string& command, const std::string& problem, int exit_code, bool json) {
  // Plain text has no error document: the result is empty, and only the JSON form carries the
  // problem and the exit code.
  if (!json) {
    return {};
  }
  JsonWriter out;
  Header(out, command.c_str());
  return out.Key("error").String(problem).Key("exit_code").Number(exit_code).EndObject().Take();
}

}  // namespace ostrel
