#pragma once

#include <utility>

namespace ostrel {

// The offered firmware versions, by the product data's firmware prefix, and the property each is kept in.
inline constexpr std::pair<const char*, const char*> kOfferedFirmware[] = {
    {"C1", "firmware CPU_avail"},  {"C2", "firmware CPU2_avail"},  {"C3", "firmware CPU3_avail"},
    {"F1", "firmware FPGA_avail"}, {"F2", "firmware FPGA2_avail"}, {"X1", "manifest U3V_avail"},
};

class veCam_Controller;

// The "Checking data updates on server" step: downloads the product data once per run and writes what
// the server offers for each camera into its record ("_avail" versions, product facts). Never throws:
// every failure becomes issue 4001.
void GetDataFromServer(veCam_Controller& controller);

}  // namespace ostrel
