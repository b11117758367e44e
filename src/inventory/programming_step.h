#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// One programming step of the firmware definitions file: which camera API parameter or updater reads a
// firmware component's version, and how and where it is programmed. Copied by value.
struct ProgrammingStep {
  std::string pub_file;
  std::string veapi_par;
  std::string updater_type;
  std::string updater_desc;
  std::string updater_fname;
  std::int32_t updater_cam_type = 0;
  std::int32_t updater_par = 0;
  std::string ostrel_par;
  std::int32_t u3v = 0;
  // The "found" marker of the lookup by updater_par: a default record is not valid.
  bool valid = false;
  std::uint32_t fw_start = 0;
  bool fw_start_set = false;
  std::uint32_t fw_stop = 0;
  bool fw_stop_set = false;
  bool ccd = false;
};

}  // namespace ostrel
