/*
 * Builds report XML by plain concatenation from the inside out: Prop() results go into a Node()
 * body, and nodes go into Report(). Nothing is escaped, so names and values must already be valid
 * XML text, while bodies are taken as markup.
 */
#pragma once

#include <string>

namespace ostrel::testing_support {

// Pieces of a handmade hardware report.
inline std::string Prop(const std::string& entry, const std::string& description) {
  return "<Property><Entry>" + entry + "</Entry><Description>" + description + "</Description></Property>";
}

inline std::string Node(const std::string& title, const std::string& body = "") {
  return "<SubNode><NodeName>" + title + "</NodeName>" + body + "</SubNode>";
}

inline std::string Report(const std::string& bus_devices, const std::string& cpu_vendor = "GenuineIntel",
                          const std::string& extra = "") {
  // `cpu_vendor` changes only that property; the brand name stays Intel's. `extra` becomes a
  // direct child of COMPUTER, ahead of BUS.
  return "<HWINFO><COMPUTER><NodeName>PLANT-PC</NodeName><CPU><NodeName>Central Processor(s)</NodeName>" +
         Node("Intel Core i7-8700", Prop("CPU Vendor", cpu_vendor) +
                                        Prop("CPU Brand Name", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz")) +
         "</CPU><MOBO><NodeName>Motherboard</NodeName></MOBO>" + extra + "<BUS><NodeName>Bus</NodeName>" +
         Node("Bus", bus_devices) + "</BUS></COMPUTER></HWINFO>";
}

}  // namespace ostrel::testing_support
