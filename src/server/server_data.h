#pragma once

namespace ostrel {

class veCam_Controller;

// The "Checking data updates on server" step: downloads the product data once per run and writes what
// the server offers for each camera into its record ("_avail" versions, product facts). Never throws:
// every failure becomes issue 4001.
void GetDataFromServer(veCam_Controller& controller);

}  // namespace ostrel
