// Hardware reports: every search and walk the diagnosis makes.
#include "Libs/XML/parse/browser/xml_browser.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = ostrel::fuzz::WriteInput("hw_arch.xml", data, size);
  ostrel::XMLBrowser tree;
  if (!tree.OpenReportFile(file)) {
    return 0;
  }
  for (const char* text : {"LOC", "12345678", "USB\\VID_2D5C&PID_0301\\12345678"}) {
    tree.GoRoot();
    if (!tree.FindNodeByText(text)) {
      continue;
    }
    (void)tree.GetLocationPath();
    (void)tree.GetProperty("USB Version Supported");
    tree.FindParentHub();
    // IsPort1 itself steps to the previous sibling when the title does not match, so the empty
    // body still walks; the bound of 31 ends it on a first sibling, where it no longer moves.
    for (int i = 0; i < 31 && !tree.IsPort1(); ++i) {
    }
    // The hub search and port walk moved the cursor, so the bridge climb starts again from the
    // device.
    tree.FindNodeByText(text);
    while (tree.GoUpToDeviceClass("PCI-to-PCI Bridge")) {
      (void)tree.GetProperty("Current Link Width");
    }
  }
  tree.GoRoot();
  tree.FindTextContaining("Velmora BootLoader");
  tree.GoRoot();
  if (tree.FindNodeByName("CPU")) {
    (void)tree.GetProperty("Processor Name", "SubNode/Property");
  }
  return 0;
}
