// Product data files: product search by short and long serial numbers, features and firmware versions.
#include "fuzz_support.h"
#include "platform/settings.h"
#include "server/prod_data_access.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrel::fuzz::WriteInput("fw_info.xml", data, size);
  // Each serial gets its own object and its own try block, so an Error thrown for the 8-character
  // one still lets the 12-character one run on the same input.
  for (const char* serial : {"12345678", "KQ7ZB1342000"}) {
    try {
      ostrel::Prod_Data_Access product{ostrel::DownloadSettings::Of(ostrel::EnvironmentSettingsOfProcess())};
      product.SetWorkFolder(ostrel::fuzz::Folder());
      product.SetCameraSN(serial);
      // Without a product node, the feature and version lookups are skipped for this serial.
      if (!product.GetCurrentProductNode()) {
        continue;
      }
      for (const int id : {92, 103, 105, 108, 112, 117, 7214, 7263}) {
        std::string list;
        product.GetFeatureList(id, &list, 400);
        (void)product.GetFeatureValue(id);
      }
      // The results go unchecked: only a crash, a sanitizer report or an exception other than
      // Error counts as a finding.
      for (const char* prefix : {"C1", "F1", "X1"}) {
        char version[100];
        product.SetFirmwarePrefix(prefix);
        product.GetFirmwareVersionForThisCamera(version, sizeof version);
      }
    } catch (const ostrel::Error&) {
    }
  }
  return 0;
}
