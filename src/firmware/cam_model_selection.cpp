#include "firmware/cam_model_selection.h"

#include <algorithm>
#include <array>

#include "Libs/XML/parse/browser/xml_browser.h"
#include "util/error.h"
#include "util/fixed_text.h"

namespace ostrel {
namespace {

constexpr std::size_t kTextBuffer = 260;
constexpr const char* kSneSuffix = "9999000";
constexpr const char* kCodePrefix = "999";

// The text of the first child element called `name` of the cursor; empty when there is none.
std::string Read(const XMLBrowser& browser, const char* name) {
  std::array<char, kTextBuffer> buffer{};
  browser.GetNodeValue(name, name, buffer.data(), buffer.size());
  return buffer.data();
}

}  // namespace

void CamModelSelection::Debug(const std::string& text) const {
  if (debug_ != nullptr) {
    debug_->OutputDebugStringA(text.c_str());
  }
}

void CamModelSelection::LoadModels() {
  XMLBrowser browser(work_folder_);
  try {
    browser.OpenXMLFile();
    browser.GoRoot();
    browser.GoChild(2);  // the first product
    for (;;) {
      CamModel model;
      model.name = Read(browser, "name");
      // The product's third child is its features; their first category's third child holds the features.
      browser.GoChild(1);
      browser.GoNext(2);
      browser.GoChild(2);
      browser.GoNext(2);
      const int count = browser.CountNodes();
      browser.GoChild(1);
      for (int i = 0; i < count; ++i) {
        const std::string feature = Read(browser, "name");
        std::string value = Read(browser, "value");
        if (feature == "GenTLType") {
          model.transport = value;
        }
        if (feature == "CameraCode") {
          if (value.empty()) {
            // The list form: the first val of the value element.
            browser.GoChild(1);
            browser.GoNodeByName();
            value = Read(browser, "val");
            browser.GoParent(1);
          }
          model.sn_code = kCodePrefix + (value.size() > 2 ? value.substr(2) : std::string());
        }
        if (feature == "CameraCodeSNE") {
          // Over the feature's children: the first "value" that has children; a childless node ends the walk.
          pugi::xml_node node = browser.cursor().first_child();
          bool found = false;
          for (; node; node = node.next_sibling()) {
            if (!node.first_child()) {
              break;
            }
            if (std::string(node.name()) == "value") {
              found = true;
              break;
            }
          }
          if (found) {
            model.sne_code = std::string(node.first_child().first_child().value()) + kSneSuffix;
          } else {
            Debug(Format("Camera SNE value was not found for model %s", model.name.c_str()));
          }
        }
        browser.GoNext(1);
      }
      models_.push_back(model);
      browser.GoParent(4);
      const pugi::xml_node next = browser.cursor().next_sibling();
      if (!next) {
        break;
      }
      browser.SetCursor(next);
    }
  } catch (const Error& error) {
    Debug(error.what());
    Debug("\n");
  }
}

std::vector<std::string> CamModelSelection::ListedModels() const {
  std::vector<std::string> names;
  for (const CamModel& model : models_) {
    if (model.transport == "USB3") {
      names.push_back(model.name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string CamModelSelection::ChooseUnattended(const std::string& name) {
  if (name.empty()) {
    return "No one can choose the model of the camera in its boot loader in a run nobody watches: set "
           "OSTREL_EMERGENCY_MODEL to its model (one of the USB3 products of the product data)";
  }
  LoadModels();
  const std::vector<std::string> listed = ListedModels();
  if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
    return "OSTREL_EMERGENCY_MODEL names " + name +
           ", which the product data does not list as a USB3 product";
  }
  Choose(name);
  return "";
}

void CamModelSelection::Choose(const std::string& entry) {
  selected_model = FixedText<kTextBuffer>(entry).str();
  // No break after a match: of several products with the same name, the last one that has a code
  // decides.
  for (const CamModel& model : models_) {
    if (model.name != selected_model) {
      continue;
    }
    // The SN code wins when a model has both.
    if (!model.sn_code.empty()) {
      model_code = model.sn_code;
    } else if (!model.sne_code.empty()) {
      model_code = model.sne_code;
    } else {
      Debug("ERROR: Camera model has no definition for SN or SNE.\n");
    }
  }
}

}  // namespace ostrel
