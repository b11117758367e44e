/*
 * Checks how LoadScenario() turns a scenario file into a Scenario, and how it reports a file it
 * cannot accept. One test reads a small world with one element of each basic kind and compares the
 * resulting fields. A table of faulty documents then runs through a single parameterized test,
 * which expects an Error naming the file, the line and the element. A file that cannot be read has
 * its own test, because its message has a different form.
 */
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel::sim {
namespace {

using testing_support::TempFolder;

TEST(ScenarioTest, ReadsTheCore) {
  TempFolder folder;
  // The report has to exist, since a scenario that names a missing one is rejected. The XML gives
  // a bare file name, which is resolved against the scenario's own folder.
  folder.Write("hw_arch.xml", "<HWINFO/>");
  // A raw string keeps the backslashes of the registry key as they are; the comparison below has
  // to double them.
  const std::string file = folder.Write("world.xml", R"(<?xml version="1.0"?>
<ostrel_scenario>
  <registry key="Software\Velmora\API_SoftwarePackage" value="Version">4.19.02</registry>
  <hardware report="hw_arch.xml"/>
  <camera_library><error call="veGetNumberDevices" status="12"/></camera_library>
  <camera>
    <param name="device_sn">12345678</param>
    <param name="width" type="int">2048</param>
    <param name="version_fpga1" status="106"/>
    <defects pixels="3" columns="0" rows="1"/>
    <open status="57"/>
  </camera>
</ostrel_scenario>)");
  const Scenario scenario = LoadScenario(file);
  ASSERT_EQ(scenario.registry.size(), 1u);
  EXPECT_EQ(scenario.registry[0].key, "Software\\Velmora\\API_SoftwarePackage");
  EXPECT_EQ(scenario.registry[0].text, "4.19.02");
  EXPECT_EQ(scenario.hardware_report, folder / "hw_arch.xml");
  // at() throws for a call that is not in the map, so a lost entry fails the test instead of
  // reading as status 0.
  EXPECT_EQ(scenario.library_errors.at("veGetNumberDevices"), 12);
  ASSERT_EQ(scenario.cameras.size(), 1u);
  const SimCamera& camera = scenario.cameras[0];
  EXPECT_EQ(camera.Text("device_sn"), "12345678");
  EXPECT_TRUE(camera.FindParam("width")->is_int);
  // type="int" makes the loader convert the text, so the number is compared here and not the
  // string "2048".
  EXPECT_EQ(camera.FindParam("width")->value, 2048);
  // This parameter has a status and no text: it stands for a read that fails with code 106.
  EXPECT_EQ(camera.FindParam("version_fpga1")->status, 106);
  EXPECT_TRUE(camera.has_defects);
  // Pixels is 3, columns is 0 and rows is 1, so the value 1 at index 2 can only be the rows.
  EXPECT_EQ(camera.defects[2], 1u);
  EXPECT_EQ(camera.open_status, 57);
}

// One faulty document and the start of the message it must cause.
struct BadScenario {
  // Becomes part of the test's name, so it must be unique in the table and consist of letters,
  // digits and underscores.
  const char* name;
  const char* content;
  // May stop early where the rest varies, as in MissingReport, whose message goes on with a path
  // in a temporary folder.
  const char* message;  // after "Scenario <file> "
};

class BadScenarioTest : public testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarioTest, FailsWithOneMessageNamingFileAndElement) {
  TempFolder folder;
  const std::string file = folder.Write("bad.xml", GetParam().content);
  try {
    LoadScenario(file);
    // Reached when the faulty document was accepted; without it such a case would pass unnoticed.
    FAIL() << "loaded";
  } catch (const Error& error) {
    // Compares just as many characters as are expected, so any text after them is ignored. A
    // message shorter than that still fails, since substr then returns the whole of it.
    const std::string expected = "Scenario " + file + " " + GetParam().message;
    EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadScenarioTest,
    testing::Values(
        BadScenario{"NotXml", "<ostrel_scenario><camera>",
                    "line 1: not well-formed XML (Start-end tags mismatch)"},
        BadScenario{"WrongRoot", "<scenario/>",
                    "line 1: <scenario>: the document element is <scenario>, not <ostrel_scenario>"},
        BadScenario{"UnknownElement",
                    "<ostrel_scenario>\n<camera>\n<parm name='x'/></camera></ostrel_scenario>",
                    "line 3: unknown element <parm> in <camera>"},
        BadScenario{"UnknownAttribute",
                    "<ostrel_scenario><camera><open staus='1'/></camera></ostrel_scenario>",
                    "line 1: <open>: unknown attribute staus"},
        BadScenario{
            "BadType",
            "<ostrel_scenario><camera><param name='w' type='float'>1</param></camera></ostrel_scenario>",
            "line 1: <param>: the attribute type has the impossible value \"float\" (string or int)"},
        BadScenario{
            "NotAnInteger",
            "<ostrel_scenario><camera><param name='w' type='int'>12a</param></camera></ostrel_scenario>",
            "line 1: <param>: the value of w has the impossible value \"12a\" (a whole number from "
            "-2147483648 to 2147483647)"},
        BadScenario{"NegativeStatus",
                    "<ostrel_scenario><camera><open status='-1'/></camera></ostrel_scenario>",
                    "line 1: <open>: the attribute status has the impossible value \"-1\" (a whole number "
                    "from 0 to 2147483647)"},
        BadScenario{"UnknownCall",
                    "<ostrel_scenario><camera_library><error call='veFly' "
                    "status='1'/></camera_library></ostrel_scenario>",
                    "line 1: <error>: \"veFly\" is not a camera library call"},
        BadScenario{"MissingReport", "<ostrel_scenario><hardware report='nope.xml'/></ostrel_scenario>",
                    "line 1: <hardware>: the file "},
        BadScenario{"UnknownCameraInTopology",
                    "<ostrel_scenario><hardware><pci address='0000:00:14.0'><usb bus='2'><device port='1' "
                    "camera='42'/></usb></pci></hardware></ostrel_scenario>",
                    "line 1: <device>: no camera has the serial number \"42\" (param device_sn)"},
        BadScenario{
            "BadAutosuspend",
            "<ostrel_scenario><hardware><pci address='0000:00:14.0'><usb bus='2'><device port='1' "
            "autosuspend='yes'/></usb></pci></hardware></ostrel_scenario>",
            "line 1: <device>: the attribute autosuspend has the impossible value \"yes\" (on or off)"},
        BadScenario{"ClaimedWithoutProcessId",
                    "<ostrel_scenario><hardware><pci address='0000:00:14.0'><usb bus='2'><device port='1' "
                    "claimed_by='cheese'/></usb></pci></hardware></ostrel_scenario>",
                    "line 1: <device>: the attribute pid is missing"},
        BadScenario{
            "BadFx3Generation", "<ostrel_scenario><camera><fx3 generation='new'/></camera></ostrel_scenario>",
            "line 1: <fx3>: the attribute generation has the impossible value \"new\" (early, middle or "
            "late)"},
        BadScenario{"UnknownFx3Fault",
                    "<ostrel_scenario><camera><fx3><fault kind='gremlin'/></fx3></camera></ostrel_scenario>",
                    "line 1: <fault>: the attribute kind has the impossible value \"gremlin\""},
        BadScenario{
            "BadAddress", "<ostrel_scenario><hardware><pci address='00:14.0'/></hardware></ostrel_scenario>",
            "line 1: <pci>: the attribute address has the impossible value \"00:14.0\" (like 0000:00:14.0)"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ScenarioTest, MissingFile) {
  EXPECT_THROW(
      {
        try {
          // Here a colon follows the file name directly, as there is no line to point at, so this
          // case would not fit the table's pattern.
          LoadScenario("/nonexistent/world.xml");
        } catch (const Error& error) {
          EXPECT_STREQ(error.what(), "Scenario /nonexistent/world.xml: the file cannot be read");
          // Passed on so that EXPECT_THROW sees it: the inner handler checks the text and the
          // outer macro checks the type.
          throw;
        }
      },
      Error);
}

}  // namespace
}  // namespace ostrel::sim
