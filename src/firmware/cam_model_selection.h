#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/debug_output.h"

namespace ostrel {

// One product of the product data file as the model selection reads it.
struct CamModel {
  std::string name;
  std::string sne_code;   // the CameraCodeSNE feature's first value and "9999000"
  std::string sn_code;    // "999" and the CameraCode feature's value without its first two characters
  std::string transport;  // the GenTLType feature
};

// The logic of the camera model selection: a camera too broken to say what it is gets its model from the
// user, who picks among the USB3 products of temp/fw_info.xml; the pick yields the model name and a
// substitute serial number. Problems go to the debugger output only.
class CamModelSelection {
 public:
  // `work_folder`: the folder whose temp/ holds the product data.
  explicit CamModelSelection(DebugOutput* debug, std::string work_folder = ".")
      : debug_(debug), work_folder_(std::move(work_folder)) {}

  // Reads every product of temp/fw_info.xml with the counted moves of the file's layout; a load or walk
  // error ends the reading and keeps the products read so far.
  void LoadModels();
  // The names of the USB3 products, in alphabetical order.
  std::vector<std::string> ListedModels() const;
  // OK with this entry (empty: nothing selected): sets selected_model and model_code.
  void Choose(const std::string& entry);
  // The choice nobody makes by hand (an unattended repair): the product named, when the product data lists
  // it among the USB3 products; empty, else why not, for a line of its own.
  std::string ChooseUnattended(const std::string& name);

  const std::vector<CamModel>& models() const { return models_; }
  std::string selected_model;
  std::string model_code;

 private:
  void Debug(const std::string& text) const;

  DebugOutput* debug_;
  std::string work_folder_;
  std::vector<CamModel> models_;
};

}  // namespace ostrel
