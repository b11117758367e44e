/*
 * Builds the report as an XML tree in memory and then prints that tree to a file. Two elements,
 * "hwarch" and "dbg_log", stay empty in the tree: SaveReport remembers their addresses, and
 * ReportPrinter writes the loaded hardware report and the debug lines into them when its walk
 * reaches them. The order of the calls in SaveReport is therefore the order of the sections in the
 * file. Both XML documents and the monitor have to stay alive until printing ends, because the
 * printer only points into them.
 */
#include "diagnostics/diagnostic_report.h"

#include <tinyxml2.h>

#include <cstdio>

#include "debugcapture/debug_log_monitor.h"
#include "diagnostics/issue_catalogue.h"
#include "inventory/ve_cam_controller.h"
#include "util/private_files.h"
#include "util/program_version.h"
#include "util/xml_text.h"

namespace ostrel {

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

XMLElement* AddText(XMLDocument& document, XMLElement* parent, const char* name, const std::string& text) {
  XMLElement* element = document.NewElement(name);
  element->SetText(XmlText(text).c_str());
  parent->InsertEndChild(element);
  return element;
}

// Writes an element for each slot from 0 up to the device count, capped at kMaxCameras so that a
// larger count cannot ask for a slot beyond it.
void AddCameras(XMLDocument& document, XMLElement* root, veCam_Controller& controller) {
  XMLElement* cameras = document.NewElement("cameras");
  root->InsertEndChild(cameras);
  const int count = std::min<int>(controller.device_count(), kMaxCameras);
  for (int slot = 0; slot < count; ++slot) {
    XMLElement* camera = document.NewElement("camera");
    cameras->InsertEndChild(camera);
    for (const ParamEntry& entry : controller.GetCameraByID(slot).CopyParams()) {
      XMLElement* param = document.NewElement("param");
      camera->InsertEndChild(param);
      AddText(document, param, "name", entry.name);
      // A 300-byte value keeps its first 259 bytes; a shorter one is written whole.
      AddText(document, param, "value", std::string(entry.value).substr(0, 259));
      AddText(document, param, "is_verified", entry.is_verified ? "1" : "0");
    }
  }
}

void AddIssues(XMLDocument& document, XMLElement* root, veCam_Controller& controller) {
  XMLElement* issues = document.NewElement("issues");
  root->InsertEndChild(issues);
  for (const IssueRecord& record : controller.issues.Snapshot()) {
    XMLElement* issue = document.NewElement("issue");
    issues->InsertEndChild(issue);
    AddText(document, issue, "status", std::to_string(record.status));
    AddText(document, issue, "id", std::to_string(record.id));
    AddText(document, issue, "sn", record.sn.substr(0, 18));
    AddText(document, issue, "param_handle", record.param_handle.str());
    AddText(document, issue, "is_internal", record.is_internal ? "1" : "0");
    AddText(document, issue, "details", record.details.str());
    // An id without a catalogue entry still gets its issue element, just without a "cause".
    if (const IssueDefinition* definition = FindIssueDefinition(record.id)) {
      AddText(document, issue, "cause", std::string(definition->description).substr(0, 499));
    }
  }
}

// The hardware report's place: an error text when it cannot be loaded, else its copy, which the printer
// writes straight from `report`.
XMLElement* AddHardwareReport(XMLDocument& document, XMLElement* root, XMLDocument& report,
                              const std::string& path) {
  // The element is attached before the load is tried, so the section exists in the file either
  // way. The null returned on failure matches no element in the printer, which then writes the
  // error text like any other text.
  XMLElement* hwarch = document.NewElement("hwarch");
  root->InsertEndChild(hwarch);
  if (report.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    hwarch->SetText("ERROR : hw_arch.XML was not found...");
    return nullptr;
  }
  return hwarch;
}

// Prints the report with its two large parts written as they are read instead of copied into the
// document first: the hardware report and the debug lines. The file is the same; the memory is not.
class ReportPrinter : public tinyxml2::XMLPrinter {
 public:
  // Nothing here is owned. `hwarch` and `log` may be null, which switches off their streaming;
  // `debug_log` must be set whenever `log` is, since it is used without a check.
  ReportPrinter(std::FILE* file, const XMLElement* hwarch, const XMLDocument& report, const XMLElement* log,
                const DebugLogMonitor* debug_log)
      : XMLPrinter(file), hwarch_(hwarch), report_(report), log_(log), debug_log_(debug_log) {}

  // Elements as the base printer writes them, with every attribute value made XML 1.0 text: the copied
  // hardware report holds what devices call themselves, control characters included.
  bool VisitEnter(const XMLElement& element, const tinyxml2::XMLAttribute* attribute) override {
    // A root element's parent is the document, which is no element, so the root is opened in
    // non-compact form.
    const XMLElement* parent = element.Parent() != nullptr ? element.Parent()->ToElement() : nullptr;
    OpenElement(element.Name(), parent != nullptr ? CompactMode(*parent) : false);
    for (; attribute != nullptr; attribute = attribute->Next()) {
      PushAttribute(attribute->Name(), XmlText(attribute->Value()).c_str());
    }
    // Places are recognised by address, not by name, so an element called "hwarch" inside the
    // copied report is not mistaken for the place itself. Accept sends the report's root element
    // and all below it through these same overrides. Starting at the root element leaves out the
    // report's own XML declaration, which is not allowed inside another element.
    if (&element == hwarch_) {
      if (const XMLElement* first = report_.FirstChildElement()) {
        first->Accept(this);
      }
    } else if (&element == log_) {
      for (const DebugLogEntry& entry : debug_log_->Entries()) {
        OpenElement("dbg_msg");
        Text("time", entry.time);
        Text("process", entry.process);
        Text("process_id", std::to_string(entry.process_id));
        Text("msg", entry.msg);
        CloseElement();
      }
    }
    // True lets the walk go on to the element's children and then close it. The two streamed
    // places have no children of their own, so their closing tag directly follows what was written
    // above.
    return true;
  }
  bool Visit(const tinyxml2::XMLText& text) override {
    // Handing on the CData flag keeps a CDATA section of the hardware report a CDATA section.
    PushText(XmlText(text.Value()).c_str(), text.CData());
    return true;
  }

 private:
  void Text(const char* name, const std::string& text) {
    OpenElement(name);
    PushText(XmlText(text).c_str());
    CloseElement();
  }

  const XMLElement* hwarch_;
  const XMLDocument& report_;
  const XMLElement* log_;
  const DebugLogMonitor* debug_log_;
};

// Writes a node and then, by recursion, its children inside it, so the nesting of the XML mirrors
// the connection tree. Empty values produce no attribute at all.
void AddHwItem(XMLDocument& document, XMLElement* parent, const HwItemNode& node) {
  const HwItem& item = node.item;
  XMLElement* element = document.NewElement(item.is_camera ? "camera" : "hw_item");
  parent->InsertEndChild(element);
  const auto attribute = [&](const char* name, const std::string& value) {
    if (!value.empty()) {
      element->SetAttribute(name, XmlText(value).c_str());
    }
  };
  attribute("spd", item.speed.str());
  attribute("spd_max", item.max_speed.str());
  attribute("w", item.width.str());
  attribute("w_max", item.max_width.str());
  attribute("ver", item.version.str());
  attribute("tlp", item.payload.str());
  attribute("tlp_max", item.max_payload.str());
  attribute("device", item.device.str());
  if (item.is_camera) {
    attribute("sn", item.node_id.str());
    attribute("loc_path", item.loc_path.str());
  }
  // Each flag adds its word with a comma, and the last comma is dropped: low version and low speed
  // give "low-version,low-speed," and then "low-version,low-speed". With no flag set the text
  // stays empty and the attribute is left out.
  std::string warning = std::string(item.low_version ? "low-version," : "") +
                        (item.low_width ? "low-width," : "") + (item.low_speed ? "low-speed," : "");
  if (!warning.empty()) {
    warning.pop_back();
  }
  attribute("warning", warning);
  for (const auto& child : node.children) {
    AddHwItem(document, element, *child);
  }
}

}  // namespace

// Returns false for an empty path, otherwise what ReplaceFile returns. A missing hardware report,
// connection tree or debug capture does not stop the report; the section concerned holds an error
// text or stays empty.
bool DiagnosticReport::SaveReport(const std::string& path, const DebugLogMonitor* debug_log) {
  XMLDocument document;
  document.InsertEndChild(document.NewDeclaration("xml version=\"1.0\""));
  XMLElement* root = document.NewElement("ostrel_diag_data");
  AddText(document, root, "ostrel_version", kProgramVersion);
  AddCameras(document, root, controller_);
  AddIssues(document, root, controller_);
  // Declared at this level, not inside AddHardwareReport, because the printer still reads from it
  // at the end.
  XMLDocument hardware_report;
  const XMLElement* hwarch =
      AddHardwareReport(document, root, hardware_report, controller_.WorkPath("temp/hw_arch.xml"));
  XMLElement* items = document.NewElement("hw_items");
  root->InsertEndChild(items);
  if (tree_.root() != nullptr) {
    AddHwItem(document, items, *tree_.root());
  }
  for (const std::string& remark : remarks_) {
    AddText(document, root, "remark", remark);
  }
  const XMLElement* lines = nullptr;  // the debug lines' place
  // Without a monitor there is no "dbg_log" element. With one that did not start, the element
  // holds a single message and `lines` stays null, so the printer does not ask for entries.
  if (debug_log != nullptr) {
    XMLElement* log = document.NewElement("dbg_log");
    root->InsertEndChild(log);
    if (debug_log->IsStarted()) {
      log->SetAttribute("time", XmlText(debug_log->header()).c_str());
      if (const std::uint64_t dropped = debug_log->dropped(); dropped > 0) {
        log->SetAttribute("dropped_lines", dropped);  // the oldest lines of a flood are not kept
      }
      lines = log;
    } else {
      AddText(document, log, "dbg_msg", "Failed to initialize debug message logging.");
    }
  }
  document.InsertEndChild(root);
  if (path.empty()) {
    return false;
  }
  // Made afresh beside its place, never through a link someone planted, and moved there when whole.
  return ReplaceFile(path, [&](std::FILE* file) {
    // Given a file, the printer writes while it walks instead of collecting the text in memory,
    // which is what makes streaming the two large parts worthwhile.
    ReportPrinter printer(file, hwarch, hardware_report, lines, debug_log);
    document.Print(&printer);
  });
}

}  // namespace ostrel
