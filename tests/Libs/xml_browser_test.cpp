/*
 * Drives XMLBrowser over small documents and a handmade hardware report, checking what its calls
 * return and where they leave the cursor. The browser holds a loaded document and a cursor in it:
 * a file is opened first, GoRoot puts the cursor above the root element, and the moves, searches
 * and reads go on from there. The cursor carries over from call to call, so the order of lines
 * within a test matters. InFolder serves OpenXMLFile, whose path is relative to the working
 * folder; the two fixtures load through OpenReportFile instead.
 */
#include "Libs/XML/parse/browser/xml_browser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel {
namespace {

using testing_support::FixturePath;
using testing_support::TempFolder;

// Runs a test body with the working folder set to a fresh folder, as the program's own folder.
class InFolder {
 public:
  // The initializer runs before the body, so previous_ holds the old folder when chdir leaves it.
  // Given a null buffer, getcwd allocates the string, which is then ours to free.
  explicit InFolder(const std::string& folder) : previous_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(folder.c_str()), 0);
  }
  // The working folder belongs to the whole process, so later tests need it put back. InFolder is
  // declared after its TempFolder and is destroyed first, so the process has left the folder when
  // TempFolder's destructor runs.
  ~InFolder() {
    EXPECT_EQ(chdir(previous_), 0);
    free(previous_);
  }
  // A copy would hold the same pointer and free it a second time.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  char* previous_;
};

TEST(XMLBrowserTest, OpenXMLFileFailsTheSameWayForMissingAndBrokenFiles) {
  TempFolder folder;
  InFolder in(folder.path());
  const std::string expected =
      "XML_Browser_ERR: OpenXMLFile file not found or wrong structure.(temp/fw_info.xml) "
      "Libs/XML/parse/browser/xml_browser (22)";
  XMLBrowser browser;
  try {
    browser.OpenXMLFile();
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), expected);
  }
  // Neither element is closed, so this file exists but does not parse.
  folder.Write("temp/fw_info.xml", "<velmora_products><velmora_product>");
  try {
    browser.OpenXMLFile();
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), expected);
  }
  EXPECT_FALSE(browser.opened());
  folder.Write("temp/fw_info.xml", "<velmora_products/>");
  browser.OpenXMLFile();
  EXPECT_TRUE(browser.opened());
}

class LoadedBrowserTest : public testing::Test {
 protected:
  // Returns void because ASSERT_TRUE returns from the function it stands in; a failure ends Load,
  // not the calling test.
  void Load(const std::string& xml) {
    const std::string file = folder_.Write("doc.xml", xml);
    ASSERT_TRUE(browser_.OpenReportFile(file));
  }
  TempFolder folder_;
  XMLBrowser browser_;
};

TEST_F(LoadedBrowserTest, CountedMovesStopAtTheLastNodeReached) {
  Load("<root/>");
  browser_.GoRoot();
  // The first step goes from above the root element to <root>; the second finds no child and stays
  // there.
  browser_.GoChild(2);
  EXPECT_EQ(browser_.cursor().name(), std::string("root")) << "GoChild(2) stops on a childless root";

  Load("<r><a/><b/></r>");
  browser_.GoRoot();
  browser_.GoChild(2);
  browser_.GoNext(1);
  EXPECT_EQ(browser_.cursor().name(), std::string("b"));
  browser_.GoNext(2);
  EXPECT_EQ(browser_.cursor().name(), std::string("b")) << "GoNext on the last sibling stays";
  // Two steps lead from <b> through <r> to the top; the other three have nowhere to go.
  browser_.GoParent(5);
  EXPECT_EQ(browser_.cursor(), browser_.cursor().root());
}

// A child that is present but empty gives true and clears the buffer; a missing child gives false
// and leaves the buffer alone. The word "untouched" tells the two apart.
TEST_F(LoadedBrowserTest, ReadsRelativeToTheCursor) {
  Load(
      "<p><name>first</name><name>second</name><empty></empty><features><feature/></features>"
      "<feature/><feature><feature/></feature><other/></p>");
  browser_.GoRoot();
  browser_.GoChild(1);
  char out[260] = {};
  ASSERT_TRUE(browser_.GetNodeValue("name", "name", out, sizeof out));
  EXPECT_STREQ(out, "first");
  std::strcpy(out, "untouched");
  ASSERT_TRUE(browser_.GetNodeValue("empty", "empty", out, sizeof out));
  EXPECT_STREQ(out, "");
  std::strcpy(out, "untouched");
  EXPECT_FALSE(browser_.GetNodeValue("missing", "missing", out, sizeof out));
  EXPECT_STREQ(out, "untouched");
  // Four bytes hold three characters and the terminator, so "first" is cut to "fir" and the call
  // still succeeds.
  char small[4];
  ASSERT_TRUE(browser_.GetNodeValue("name", "name", small, sizeof small));
  EXPECT_STREQ(small, "fir");
  EXPECT_EQ(browser_.CountNodes(), 2) << "direct feature children only";
  EXPECT_EQ(browser_.GetNodeName(), "p");
}

TEST_F(LoadedBrowserTest, GoNodeByNameLooksForAValueWithChildren) {
  Load("<f><value>7</value></f>");
  browser_.GoRoot();
  browser_.GoChild(2);
  EXPECT_TRUE(browser_.GoNodeByName()) << "the starting node is a candidate";
  EXPECT_EQ(browser_.cursor().child_value(), std::string("7"));

  // The search starts at <id>, passes the empty <value/> and <name>, and stops at the <value>
  // holding 8.
  Load("<f><id>1</id><value/><name>x</name><value>8</value></f>");
  browser_.GoRoot();
  browser_.GoChild(2);
  EXPECT_TRUE(browser_.GoNodeByName());
  EXPECT_EQ(browser_.cursor().child_value(), std::string("8")) << "an empty value is passed over";

  // Ten siblings without a <value> end the search with a plain false; the 100000 below run into
  // the retry limit, which throws instead.
  std::string ten = "<f>";
  for (int i = 0; i < 10; ++i) {
    ten += "<id>1</id>";
  }
  Load(ten + "</f>");
  browser_.GoRoot();
  browser_.GoChild(2);
  EXPECT_FALSE(browser_.GoNodeByName());

  std::string many = "<f>";
  for (int i = 0; i < 100000; ++i) {
    many += "<i/>";
  }
  Load(many + "</f>");
  browser_.GoRoot();
  browser_.GoChild(2);
  // EXPECT_THROW checks only the type, so the inner catch checks the message and throws the error
  // on.
  EXPECT_THROW(
      {
        try {
          browser_.GoNodeByName();
        } catch (const Error& error) {
          EXPECT_STREQ(error.what(), "XMLBrowser::GoNodeByName - error: maximum retries reached.");
          throw;
        }
      },
      Error);
}

// The hardware report searches, on a small handmade report.
class HardwareTreeTest : public testing::Test {
 protected:
  // Uses EXPECT_TRUE because the ASSERT macros return from the function, which a constructor does
  // not allow.
  HardwareTreeTest() { EXPECT_TRUE(tree_.OpenReportFile(FixturePath("hw/small_report.xml"))); }

  std::string Title() const { return tree_.GetTitle().value_or("(none)"); }

  XMLBrowser tree_;
};

TEST_F(HardwareTreeTest, FindsDevicesByTextPathAndName) {
  ASSERT_TRUE(tree_.FindNodeByText("PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)#USB(1)#USB(1)#USB(2)"));
  EXPECT_EQ(Title(), "[Port2] : Velmora Camera PE-family");
  EXPECT_EQ(tree_.GetProperty("USB Version Supported"), "3.00");

  tree_.GoRoot();
  ASSERT_TRUE(tree_.FindNodeByDevicePath(
      "\\\\?\\usb#vid_2d5c&pid_0301#12345678#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
  EXPECT_EQ(Title(), "[Port2] : Velmora Camera PE-family");

  tree_.FindNodeByText("87654321");
  EXPECT_EQ(Title(), "[Port2] : Keyboard");
  // Three kinds of failed search follow, and none may move the cursor: text that is absent, empty
  // text, and text that is found but has no SubNode above it.
  const auto before = tree_.cursor();
  EXPECT_FALSE(tree_.FindNodeByText("nothing"));
  EXPECT_FALSE(tree_.FindNodeByText(""));
  EXPECT_FALSE(tree_.FindNodeByText("PLANT-PC")) << "no SubNode above the computer's title";
  EXPECT_EQ(tree_.cursor(), before);

  ASSERT_TRUE(tree_.FindNodeByName("CPU"));
  ASSERT_TRUE(tree_.FindNodeByName("SubNode"));
  EXPECT_EQ(Title(), "Intel Core i7-8700");
  EXPECT_TRUE(tree_.FindTextContaining("Velmora Camera"));
  EXPECT_FALSE(tree_.FindTextContaining("Velmora BootLoader"));
}

TEST(DevicePathTest, ConvertsToTheInstanceId) {
  EXPECT_EQ(XMLBrowser::InstanceIdFromDevicePath(
                "\\\\?\\usb#vid_2d5c&pid_0301#12345678#{00000000-0000-0000-0000-000000000000}"),
            "USB\\VID_2D5C&PID_0301\\12345678");
  EXPECT_EQ(XMLBrowser::InstanceIdFromDevicePath("\\\\?\\pci#ven_2d5c&dev_0031#4&1a2b"),
            "PCI\\VEN_2D5C&DEV_0031\\4&1A2B");
  EXPECT_EQ(XMLBrowser::InstanceIdFromDevicePath("ab"), "");
}

TEST_F(HardwareTreeTest, WalksUpToHubsControllersAndBridges) {
  const auto at_camera = [&] {
    tree_.GoRoot();
    ASSERT_TRUE(tree_.FindNodeByText("USB\\VID_2D5C&PID_0301\\12345678"));
  };
  at_camera();
  // The camera hangs on a USB 2.0 hub, which itself hangs on this USB 3.0 hub.
  EXPECT_TRUE(tree_.FindParentHub());
  EXPECT_EQ(Title(), "[Port1] : USB 3.0 Hub") << "a USB 3.0 hub is preferred over a nearer USB 2.0 hub";

  at_camera();
  EXPECT_TRUE(tree_.GoUpToTitle("USB 2.0 Hub"));
  EXPECT_EQ(Title(), "[Port1] : USB 2.0 Hub");

  at_camera();
  const auto camera = tree_.cursor();
  EXPECT_FALSE(tree_.GoUpToTitle("USB 1.1 Hub"));
  EXPECT_EQ(tree_.cursor(), camera) << "a failed walk leaves the cursor where it was";
  EXPECT_FALSE(tree_.GoUpToDeviceClass("USB EHCI Controller"));
  EXPECT_EQ(tree_.cursor(), camera);

  ASSERT_TRUE(tree_.GoUpToDeviceClass("USB xHCI Controller"));
  EXPECT_EQ(tree_.GetProperty("Device Name"), "Renesas USB 3.0 Controller");
  ASSERT_TRUE(tree_.GoUpToDeviceClass("PCI-to-PCI Bridge"));
  EXPECT_EQ(tree_.GetProperty("Version"), "2.0");
  // The bridge just reached does not count as its own parent, and there is no second one above it.
  EXPECT_FALSE(tree_.GoUpToDeviceClass("PCI-to-PCI Bridge"));
}

TEST_F(HardwareTreeTest, PortsAndLocationPath) {
  tree_.GoRoot();
  ASSERT_TRUE(tree_.FindNodeByText("USB\\VID_2D5C&PID_0301\\12345678"));
  // IsPort1 is more than a query: on success the cursor moves to the node before, as the title
  // shows.
  EXPECT_TRUE(tree_.IsPort1()) << "looks at the node before";
  EXPECT_EQ(Title(), "[Port1] : No Device Connected");

  ASSERT_TRUE(tree_.FindNodeByText("87654321"));
  EXPECT_TRUE(tree_.IsPort1());
  EXPECT_EQ(Title(), "[Port1] : USB 2.0 Hub");

  ASSERT_TRUE(tree_.FindNodeByName("CPU"));
  ASSERT_TRUE(tree_.FindNodeByName("SubNode"));
  const auto first_of_siblings = tree_.cursor().previous_sibling();
  tree_.SetCursor(first_of_siblings);  // the CPU's NodeName: first of its siblings, no "[Port1]"
  EXPECT_FALSE(tree_.IsPort1());
  EXPECT_EQ(tree_.cursor(), first_of_siblings) << "nothing before it: the cursor stays";

  tree_.GoRoot();
  ASSERT_TRUE(tree_.FindNodeByText("USB\\VID_2D5C&PID_0301\\12345678"));
  // Titles run from the outermost node down to the camera's parent, joined by two backslashes; the
  // camera's own title is left out.
  EXPECT_EQ(
      tree_.GetLocationPath(),
      "Bus\\\\PCI Express Root Port\\\\USB 3.0 xHCI Controller\\\\USB Root Hub\\\\[Port1] : USB 3.0 Hub\\\\"
      "[Port1] : USB 2.0 Hub");
  tree_.GoRoot();
  EXPECT_EQ(tree_.GetLocationPath(), "") << "no SubNode above";
}

TEST_F(LoadedBrowserTest, BrokenReportsLeaveTheTreeEmptyAndOpenedAsItWas) {
  // An empty file, elements left open, and a UTF-16 byte order mark followed by half a character.
  for (const std::string& content :
       {std::string(""), std::string("<HWINFO><SubNode>"), std::string("\xff\xfe<")}) {
    EXPECT_FALSE(browser_.OpenReportFile(folder_.Write("broken.xml", content)));
  }
  EXPECT_FALSE(browser_.OpenReportFile(folder_ / "missing.xml"));
  EXPECT_FALSE(browser_.opened());
  Load("<HWINFO/>");
  EXPECT_FALSE(browser_.OpenReportFile(folder_ / "missing.xml"));
  EXPECT_TRUE(browser_.opened()) << "opened keeps its previous value";
}

}  // namespace
}  // namespace ostrel
