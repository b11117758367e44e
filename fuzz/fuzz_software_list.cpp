// The server's software list: building the items and looking them up.
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "platform/settings.h"
#include "server/software_items.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrel::fuzz::WriteInput("sw_info.xml", data, size);
  ostrel::SoftwareItemList list{ostrel::DownloadSettings::Of(ostrel::EnvironmentSettingsOfProcess())};
  list.SetWorkFolder(ostrel::fuzz::Folder());
  try {
    list.BuildItemsList();
    if (ostrel::Software_Item* item = list.FindItem("velmora_linux_sp")) {
      char buffer[16];
      item->GetInfo(ostrel::kInfoVersion, buffer, sizeof buffer);
      (void)item->GetInfo(ostrel::kInfoDownloadUrl);
    }
  } catch (const ostrel::Error&) {
    // refused with its text
  }
  return 0;
}
