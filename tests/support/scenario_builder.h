/*
 * Builds a scenario document as text: the test joins CameraXml() results and passes them to
 * ScenarioXml() as the body. Arguments are inserted unescaped, so an ampersand in one must be
 * written as an entity, as the instance path here does.
 */
#pragma once

#include <string>

namespace ostrel::testing_support {

// The XML of one camera of a test scenario: the identity the enumeration reads, the values the
// parameter reading reads, and `extra` elements as given.
inline std::string CameraXml(const std::string& serial, const std::string& model, const std::string& location,
                             const std::string& extra = "", const std::string& type = "U3V") {
  // The serial goes in twice, as device_sn and inside the instance path, so cameras with different
  // serials differ in both. The path keeps its USB form whatever `type` says. `extra` comes last,
  // so a parameter repeated there is a second element and does not replace the first.
  return "<camera>"
         "<param name='device_sn'>" +
         serial +
         "</param>"
         "<param name='device_name'>" +
         model +
         "</param>"
         "<param name='device_type'>" +
         type +
         "</param>"
         "<param name='device_loc_path'>" +
         location +
         "</param>"
         "<param name='device_inst_path'>\\\\?\\usb#vid_2d5c&amp;pid_0301#" +
         serial +
         "#{00000000-0000-0000-0000-000000000000}</param>"
         "<param name='device_user_id'></param>"
         "<param name='device_user_id:req_buf_size' type='int'>64</param>"
         "<param name='width' type='int'>2048</param>"
         "<param name='height' type='int'>1088</param>"
         "<param name='sensor_bit_depth:max' type='int'>12</param>"
         "<param name='iscooled' type='int'>0</param>"
         "<param name='hw_revision'>2</param>"
         "<param name='drv_version'>1.0.12</param>"
         "<param name='version_mcu1'>2.25</param>"
         "<param name='version_fpga1'>1.18</param>" +
         extra + "</camera>";
}

// An empty body gives a root element without cameras.
inline std::string ScenarioXml(const std::string& body) {
  return "<ostrel_scenario>" + body + "</ostrel_scenario>";
}

}  // namespace ostrel::testing_support
