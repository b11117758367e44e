#pragma once

#include <cstddef>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <utility>

#include "util/fixed_text.h"

namespace ostrel {

// A cursor over one loaded XML document: counted moves, reads relative to the cursor, and the searches
// of the hardware report. Errors are thrown as Error texts; reads never throw.
class XMLBrowser {
 public:
  // `work_folder`: the folder whose temp/ holds the files that OpenXMLFile and OpenHwReport load.
  explicit XMLBrowser(std::string work_folder = ".") : work_folder_(std::move(work_folder)) {}

  // Loads the product data file temp/fw_info.xml; throws when it cannot be loaded.
  void OpenXMLFile();
  // Loads the hardware report temp/hw_arch.xml; false (nothing thrown, opened unchanged) when it cannot.
  bool OpenHwReport();
  // Loads another file the way OpenHwReport does (the connection details tree and tests use it).
  bool OpenReportFile(const std::string& path);

  bool opened() const { return opened_; }

  void GoRoot();
  void GoChild(int n);
  void GoNext(int n);
  void GoParent(int n);
  // Walks forward over the following siblings to a "value" node with children; throws after 99999 moves.
  bool GoNodeByName();

  // The cursor's name; none without a cursor or when the cursor has no child.
  std::optional<std::string> GetNodeName() const;
  // The text of the first element named `name` among the XPath `query` results; false when none.
  bool GetNodeValue(const char* name, const char* query, char* out, std::size_t size) const;
  // The number of "feature" child elements of the cursor.
  int CountNodes() const;

  // The title of the cursor: the text of its first child element.
  std::optional<std::string> GetTitle() const;
  // The Description of the first Property (selected by `query` relative to the cursor) whose Entry is
  // `name`, cut to `size` - 1 characters; false when none.
  bool GetProperty(const char* name, const char* query, char* out, std::size_t size) const;
  std::string GetProperty(const char* name, const char* query = "Property") const;
  bool FindNodeByText(const std::string& text);
  bool FindNodeByDevicePath(const std::string& path);
  bool FindNodeByName(const char* name);
  bool FindTextContaining(const std::string& text);
  bool GoUpToTitle(const std::string& text);
  bool FindParentHub();
  bool GoUpToDeviceClass(const std::string& class_name);
  std::string GetLocationPath() const;
  bool IsPort1();

  // A number that tells the cursor's node from every other node of the loaded document.
  std::string NodeId() const;
  // The device instance id that a device interface path names.
  static std::string InstanceIdFromDevicePath(const std::string& path);

  pugi::xml_node cursor() const { return current_; }
  void SetCursor(pugi::xml_node node) { current_ = node; }

 private:
  std::string work_folder_;
  static std::optional<std::string> TitleOf(const pugi::xml_node& node);
  bool Load(const std::string& path);

  bool opened_ = false;
  pugi::xml_document document_;
  pugi::xml_node current_;
  FixedText<200> file_name_{"-undef-"};
  std::unordered_map<std::string, pugi::xml_node> text_index_;  // first text node of each value
  bool text_index_built_ = false;
};

}  // namespace ostrel
