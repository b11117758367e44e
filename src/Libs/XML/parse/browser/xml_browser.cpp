#include "Libs/XML/parse/browser/xml_browser.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "util/ascii_text.h"
#include "util/error.h"

namespace ostrel {

namespace {

constexpr const char* kProductDataFile = "temp/fw_info.xml";
constexpr const char* kHardwareReportFile = "temp/hw_arch.xml";
constexpr const char* kSourceModule = "Libs/XML/parse/browser/xml_browser";
constexpr int kGoNodeByNameAllowance = 99999;

bool IsElementNamed(const pugi::xml_node& node, const char* name) {
  return node.type() == pugi::node_element && std::string(node.name()) == name;
}

// The first node in document order that satisfies `accept`.
template <typename Accept>
pugi::xml_node FindInDocument(const pugi::xml_document& document, Accept accept) {
  pugi::xml_node found;
  struct Walker : pugi::xml_tree_walker {
    Accept* accept;
    pugi::xml_node* found;
    bool for_each(pugi::xml_node& node) override {
      if ((*accept)(node)) {
        *found = node;
        // Returning false ends the traversal, which makes this the first match; without one, the
        // result stays a null node.
        return false;
      }
      return true;
    }
  } walker;
  walker.accept = &accept;
  walker.found = &found;
  // pugixml's traverse is not a const method, though this walker only reads the nodes.
  const_cast<pugi::xml_document&>(document).traverse(walker);
  return found;
}

}  // namespace

bool XMLBrowser::Load(const std::string& path) {
  // The index holds handles into the old document, so both are dropped together. A failed load
  // therefore leaves no earlier content to search.
  document_.reset();
  text_index_.clear();
  text_index_built_ = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // load_buffer parses its own copy, so the local string may go.
  return static_cast<bool>(document_.load_buffer(content.data(), content.size()));
}

void XMLBrowser::OpenXMLFile() {
  file_name_ = kProductDataFile;
  if (!Load(work_folder_ + "/" + kProductDataFile)) {
    throw Error(Format("XML_Browser_ERR: %s(%s) %s (%d)", "OpenXMLFile file not found or wrong structure.",
                       kProductDataFile, kSourceModule, 22)
                    .substr(0, 300));
  }
  opened_ = true;
}

bool XMLBrowser::OpenHwReport() {
  return OpenReportFile(work_folder_ + "/" + kHardwareReportFile);
}

bool XMLBrowser::OpenReportFile(const std::string& path) {
  if (!Load(path)) {
    return false;
  }
  opened_ = true;
  current_ = document_;
  return true;
}

void XMLBrowser::GoRoot() {
  current_ = document_;
}

void XMLBrowser::GoChild(int n) {
  for (int i = 0; i < n && current_ && current_.first_child(); ++i) {
    current_ = current_.first_child();
  }
}

// Like GoChild and GoParent, it stops at the last node that exists instead of going null:
// GoNext(5) with two siblings left ends on the second.
void XMLBrowser::GoNext(int n) {
  for (int i = 0; i < n && current_ && current_.next_sibling(); ++i) {
    current_ = current_.next_sibling();
  }
}

void XMLBrowser::GoParent(int n) {
  for (int i = 0; i < n && current_ && current_.parent(); ++i) {
    current_ = current_.parent();
  }
}

// Tries the current node first, then its later siblings, for a "value" element that has content,
// since GetNodeName gives no name to a childless node. On failure the cursor stays on the last
// sibling.
bool XMLBrowser::GoNodeByName() {
  int allowance = kGoNodeByNameAllowance;
  for (;;) {
    const std::optional<std::string> name = GetNodeName();
    if (name && *name == "value") {
      return true;
    }
    if (!current_ || !current_.next_sibling()) {
      return false;
    }
    current_ = current_.next_sibling();
    if (--allowance == 0) {
      throw Error("XMLBrowser::GoNodeByName - error: maximum retries reached.");
    }
  }
}

std::optional<std::string> XMLBrowser::GetNodeName() const {
  if (!current_ || !current_.first_child()) {
    return std::nullopt;
  }
  return std::string(current_.name());
}

bool XMLBrowser::GetNodeValue(const char* name, const char* query, char* out, std::size_t size) const {
  if (!current_) {
    return false;
  }
  try {
    for (const pugi::xpath_node& result : current_.select_nodes(query)) {
      if (result.attribute() || !IsElementNamed(result.node(), name)) {
        continue;
      }
      // An element without content still counts as found and gives an empty text.
      CopyCut(out, size, result.node().first_child().value());
      return true;
    }
  } catch (const pugi::xpath_exception&) {
    return false;
  }
  return false;
}

int XMLBrowser::CountNodes() const {
  if (!current_) {
    return 0;
  }
  int count = 0;
  for (const pugi::xpath_node& result : current_.select_nodes("feature")) {
    if (!result.attribute() && IsElementNamed(result.node(), "feature")) {
      ++count;
    }
  }
  return count;
}

// The title is the text inside the node's first child: a SubNode that begins with an element
// holding "USB Root Hub" has that title.
std::optional<std::string> XMLBrowser::TitleOf(const pugi::xml_node& node) {
  if (!node) {
    return std::nullopt;
  }
  const pugi::xml_node child = node.first_child();
  if (!child || !child.first_child()) {
    return std::nullopt;
  }
  return std::string(child.first_child().value());
}

std::optional<std::string> XMLBrowser::GetTitle() const {
  return TitleOf(current_);
}

bool XMLBrowser::GetProperty(const char* name, const char* query, char* out, std::size_t size) const {
  if (!current_) {
    return false;
  }
  // The query must be valid XPath: unlike in GetNodeValue, an xpath_exception goes on to the
  // caller.
  for (const pugi::xpath_node& result : current_.select_nodes(query)) {
    const pugi::xml_node property = result.node();
    if (property && std::string(property.child("Entry").child_value()) == name) {
      CopyCut(out, size, property.child("Description").child_value());
      return true;
    }
  }
  return false;
}

// A missing property and an empty one both come back as an empty string.
std::string XMLBrowser::GetProperty(const char* name, const char* query) const {
  std::vector<char> buffer(4096);
  return GetProperty(name, query, buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string();
}

// Matches a whole text, not a part of it, and puts the cursor on the nearest SubNode around it.
bool XMLBrowser::FindNodeByText(const std::string& text) {
  if (text.empty()) {
    return false;  // an empty key names no device
  }
  if (!text_index_built_) {
    // One pass over the document serves every search of this load: the diagnosis searches each camera's
    // paths several times per cycle.
    struct Indexer : pugi::xml_tree_walker {
      std::unordered_map<std::string, pugi::xml_node>* index;
      bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
          // emplace keeps the first node for a repeated text, so document order decides.
          index->emplace(node.value(), node);
        }
        return true;
      }
    } indexer;
    indexer.index = &text_index_;
    document_.traverse(indexer);
    text_index_built_ = true;
  }
  const auto found = text_index_.find(text);
  pugi::xml_node node = found == text_index_.end() ? pugi::xml_node() : found->second;
  for (; node; node = node.parent()) {
    if (IsElementNamed(node, "SubNode")) {
      current_ = node;
      return true;
    }
  }
  return false;
}

std::string XMLBrowser::InstanceIdFromDevicePath(const std::string& path) {
  std::string id = path;
  if (const std::size_t brace = id.find("#{"); brace != std::string::npos) {
    id.erase(brace);
  }
  id.erase(0, std::min<std::size_t>(4, id.size()));
  std::replace(id.begin(), id.end(), '#', '\\');
  return AsciiUpper(id);
}

bool XMLBrowser::FindNodeByDevicePath(const std::string& path) {
  return !path.empty() && FindNodeByText(InstanceIdFromDevicePath(path));
}

bool XMLBrowser::FindNodeByName(const char* name) {
  const pugi::xml_node node = FindInDocument(
      document_, [&](const pugi::xml_node& candidate) { return IsElementNamed(candidate, name); });
  if (!node) {
    return false;
  }
  current_ = node;
  return true;
}

bool XMLBrowser::FindTextContaining(const std::string& text) {
  const pugi::xml_node node = FindInDocument(document_, [&](const pugi::xml_node& candidate) {
    return candidate.type() == pugi::node_pcdata || candidate.type() == pugi::node_cdata
               ? std::string(candidate.value()).find(text) != std::string::npos
               : false;
  });
  if (!node) {
    return false;
  }
  // The cursor lands on the text node itself, not on the SubNode around it.
  current_ = node;
  return true;
}

bool XMLBrowser::GoUpToTitle(const std::string& text) {
  // The climb starts at the parent, so a node never matches by its own title.
  for (pugi::xml_node node = current_ ? current_.parent() : pugi::xml_node(); node; node = node.parent()) {
    const std::optional<std::string> title = TitleOf(node);
    if (title && title->find(text) != std::string::npos) {
      current_ = node;
      return true;
    }
  }
  return false;
}

bool XMLBrowser::FindParentHub() {
  // Kind goes before nearness: a USB 3.0 hub further up wins over a closer USB 2.0 hub. Each
  // failed climb leaves the cursor in place for the next.
  return GoUpToTitle("USB 3.0 Hub") || GoUpToTitle("USB 2.0 Hub") || GoUpToTitle("USB Root Hub");
}

bool XMLBrowser::GoUpToDeviceClass(const std::string& class_name) {
  const pugi::xml_node start = current_;
  for (pugi::xml_node node = current_ ? current_.parent() : pugi::xml_node(); node; node = node.parent()) {
    // GetProperty reads at the cursor, so the cursor climbs along and is put back if no ancestor
    // matches.
    current_ = node;
    if (GetProperty("Device Class") == class_name && !class_name.empty()) {
      return true;
    }
  }
  current_ = start;
  return false;
}

std::string XMLBrowser::GetLocationPath() const {
  std::string path;
  for (pugi::xml_node node = current_ ? current_.parent() : pugi::xml_node(); node; node = node.parent()) {
    if (IsElementNamed(node, "SubNode")) {
      // Titles are put in front while climbing, so the outermost comes first; the node's own is
      // left out. With B inside A the path grows from B to A, two backslashes, B, and the trailing
      // pair is cut below.
      path = TitleOf(node).value_or("") + "\\\\" + path;
    }
  }
  if (path.size() >= 2) {
    path.erase(path.size() - 2);
  }
  return path;
}

bool XMLBrowser::IsPort1() {
  const std::optional<std::string> title = GetTitle();
  if (title && title->find("[Port1]") != std::string::npos) {
    return true;
  }
  if (!current_ || !current_.previous_sibling()) {
    return false;
  }
  // The cursor stays on this sibling whatever the answer, so repeated calls walk backwards through
  // the siblings.
  current_ = current_.previous_sibling();
  const std::optional<std::string> previous = GetTitle();
  return previous && previous->find("[Port1]") != std::string::npos;
}

std::string XMLBrowser::NodeId() const {
  // The offset in the parsed text tells nodes of one load apart; a null cursor gives "-1".
  return std::to_string(current_ ? current_.offset_debug() : -1);
}

}  // namespace ostrel
