/*
 * Saves diagnostic reports and checks them twice over: as a parsed XML document and as the raw
 * bytes of the file. A test first arranges the controller's cameras and issues and, where it needs
 * one, a temp/hw_arch.xml in the working folder, then calls Save(), which writes the report, fills
 * text_ and hands back the parsed document. That order matters, since text_ is empty before Save()
 * and the hardware tree has items to show only after a Rebuild. The remaining test calls
 * SaveReport directly, for paths that cannot be written.
 */
#include "diagnostics/diagnostic_report.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include <pugixml.hpp>

#include "inventory/controller_fixture.h"
#include "inventory/property_names.h"
#include "support/program_folder.h"
#include "support/report_builder.h"

namespace ostrel {
namespace {

class DiagnosticReportTest : public ControllerTest {
 protected:
  // Starts from a world without cameras; a test that wants some calls Load again with their
  // description before it enumerates.
  void SetUp() override { Load(""); }

  // Saves the report and parses it back; the document must be well-formed.
  pugi::xml_document Save() {
    const std::string file = folder_ / "report.xml";
    // EXPECT and not ASSERT, here and below: a fatal assertion needs a function returning void,
    // and this one returns the document. After a failed save the steps below therefore still run.
    EXPECT_TRUE(DiagnosticReport(*controller_, tree_).SaveReport(file));
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(file.c_str());
    EXPECT_TRUE(parsed) << parsed.description();
    // The raw text is kept beside the document because parsing loses what some tests look at, such
    // as how a character was escaped or the exact start of the file.
    text_ = testing_support::ReadFile(file);
    return document;
  }

  testing_support::ProgramFolder program_{false};
  HwItemTree tree_;
  std::string text_;
};

TEST_F(DiagnosticReportTest, NoCameraAndNoHardwareReport) {
  controller_->EnumerateCameras();
  // Both issues are given empty texts, so a cause in the report can only come from the issue's
  // number: 2002 has one, 7777 has none.
  controller_->issues.NewPublicIssue(2002, kIssueError, "", "", "");
  controller_->issues.NewPublicIssue(7777, kIssueWarning, "", "", "");
  const pugi::xml_document report = Save();
  // Searching backwards from position 0 can match only there, so this tests that the text begins
  // with the declaration.
  EXPECT_EQ(text_.rfind("<?xml version=\"1.0\"?>", 0), 0u);
  const pugi::xml_node root = report.child("ostrel_diag_data");
  EXPECT_STREQ(root.child_value("ostrel_version"), "V4.19.02.00");
  EXPECT_FALSE(root.child("cameras").first_child());
  const pugi::xml_node first = root.child("issues").child("issue");
  EXPECT_STREQ(first.child_value("status"), "3");
  EXPECT_STREQ(first.child_value("id"), "2002");
  EXPECT_STREQ(first.child_value("sn"), "");
  EXPECT_STREQ(first.child_value("is_internal"), "0");
  EXPECT_STREQ(first.child_value("cause"), "No Velmora camera has been found in the system.");
  EXPECT_FALSE(first.next_sibling("issue").child("cause")) << "an unknown number has no cause";
  EXPECT_STREQ(root.child_value("hwarch"), "ERROR : hw_arch.XML was not found...");
  EXPECT_FALSE(root.child("hw_items").first_child());
  EXPECT_FALSE(root.child("dbg_log")) << "no debug log attached";
  std::vector<std::string> order;
  for (const pugi::xml_node child : root.children()) {
    order.push_back(child.name());
  }
  // Pins the order of the sections as well as their presence; the empty ones are still written,
  // while dbg_log is left out altogether.
  EXPECT_EQ(order, (std::vector<std::string>{"ostrel_version", "cameras", "issues", "hwarch", "hw_items"}));
}

TEST_F(DiagnosticReportTest, CamerasIssuesAndOddTexts) {
  // Two cameras counted whose records stay free (neither tells its serial number); the first is filled here.
  const std::string unreadable = "<camera><param name='device_sn' status='12'/></camera>";
  Load(unreadable + unreadable);
  testing::internal::CaptureStdout();
  controller_->EnumerateCameras();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(controller_->device_count(), 2);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before Save() needs it.
  std::ofstream("temp/hw_arch.xml") << testing_support::Report("");
  veCam& camera = controller_->GetCameraByID(0);
  camera.SetSerialNumber("12345678901234567890");
  camera.SetParamValue("long", std::string(300, 'v'));
  camera.SetParamValue(prop::kDeviceUserId, "<line & \"3\">");
  camera.SetParamVerified(prop::kDeviceUserId, true);
  // The details are split into two literals because a hex escape takes every hex digit that
  // follows: in one piece, \x01 would swallow the b of "byte".
  controller_->issues.NewPublicIssue(2309, kIssueWarning, "12345678901234567890", "R(usb) path",
                                     "bad\x01"
                                     "byte \xE9t\xC3\xA9");
  const pugi::xml_document report = Save();
  const pugi::xml_node root = report.child("ostrel_diag_data");
  const pugi::xml_node cameras = root.child("cameras");
  ASSERT_EQ(std::distance(cameras.children("camera").begin(), cameras.children("camera").end()), 2);
  const pugi::xml_node first = cameras.child("camera");
  EXPECT_FALSE(first.next_sibling("camera").first_child()) << "a free record is an empty camera";
  const pugi::xpath_node value = first.select_node("param[name='long']/value");
  // The value set above has 300 characters, and the report keeps the first 259 or fewer; here
  // exactly 259 remain.
  EXPECT_EQ(std::string(value.node().child_value()).size(), 259u);
  EXPECT_STREQ(first.select_node("param[name='device user id']/value").node().child_value(),
               "<line & \"3\">");
  EXPECT_STREQ(first.select_node("param[name='device user id']/is_verified").node().child_value(), "1");
  const pugi::xml_node issue = root.child("issues").child("issue");
  EXPECT_STREQ(issue.child_value("sn"), "123456789012345678") << "at most 18 characters";
  // Three cases in one text: the control byte 01 becomes '?', the lone E9 becomes U+FFFD (EF BF
  // BD), and the valid pair C3 A9 passes unchanged.
  EXPECT_STREQ(issue.child_value("details"), "bad?byte \xEF\xBF\xBDt\xC3\xA9")
      << "a control byte and a byte that is not UTF-8 made XML";
  EXPECT_TRUE(root.child("hwarch").child("HWINFO")) << "a deep copy of the hardware report";
}

// Devices name themselves with any bytes: a control character in the hardware report (written as a
// character reference, read back as a raw byte) must not make the whole report ill-formed for every parser.
TEST_F(DiagnosticReportTest, HostileHardwareStringsLeaveTheReportWellFormed) {
  std::ofstream("temp/hw_arch.xml") << testing_support::Report(testing_support::Node(
      "USB &#1;Hub&#27;[31m",
      testing_support::Prop("Device Name", "bad&#2;name\x7f") + "<Odd note=\"a&#3;b\">c&#8;d</Odd>"));
  controller_->issues.NewPublicIssue(2309, kIssueWarning, "1", "x", "tab\there\x1b[0m");
  Save();
  EXPECT_EQ(text_.find('\x01'), std::string::npos);
  EXPECT_EQ(text_.find('\x03'), std::string::npos);
  EXPECT_NE(text_.find("USB ?Hub?[31m"), std::string::npos) << text_;
  EXPECT_NE(text_.find("note=\"a?b\""), std::string::npos);
  // The shell sends xmllint's error output into the pipe too, since popen reads standard output
  // only and the complaints would otherwise be missed.
  const std::string command = "xmllint --noout " + (folder_ / "report.xml") + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  std::string complaints;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    complaints += line;
  }
  // The pipe is read to its end first, then pclose gives the command's exit status; a shell that
  // cannot find xmllint also ends non-zero and fails the test.
  EXPECT_EQ(pclose(pipe), 0) << complaints;
  EXPECT_EQ(complaints, "");
}

// Someone who can write the report's folder plants its temporary name as a link to a file of the user's:
// the report must not write through it.
TEST_F(DiagnosticReportTest, APlantedLinkAtThePartialNameIsNotWrittenThrough) {
  const std::string victim = folder_.Write("precious.conf", "keep me\n");
  // The link has to be in place before Save(), so that the writer meets it when it comes to create
  // its temporary file.
  std::filesystem::create_symlink(victim, folder_ / "report.xml.partial");
  Save();
  EXPECT_EQ(testing_support::ReadFile(victim), "keep me\n");
  EXPECT_NE(text_.find("<ostrel_diag_data"), std::string::npos) << "the report was written all the same";
  EXPECT_FALSE(std::filesystem::exists(folder_ / "report.xml.partial"));
}

TEST_F(DiagnosticReportTest, TreeOfTwoCamerasBehindOneHub) {
  std::ofstream("temp/hw_arch.xml") << testing_support::Report("");
  const auto item = [](const char* id, const char* device, bool camera) {
    HwItem hw;
    hw.node_id = id;
    hw.device = device;
    hw.is_camera = camera ? 1 : 0;
    hw.loc_path = camera ? "LOC" : "";
    return hw;
  };
  HwItem hub = item("20", "Hub", false);
  hub.low_version = hub.low_width = hub.low_speed = 1;
  hub.speed = "2.5 GT/s";
  hub.max_speed = "5.0 GT/s";
  HwItem slow = item("A", "PE013MG", true);
  slow.low_speed = 1;
  controller_->GetCameraByID(0).SetSerialNumber("A");
  controller_->GetCameraByID(0).state = kStateDiagnosedOk;
  // Each list runs from the controller down to the camera, whose id equals the serial number set
  // above. Items 10 and 20 are the same in both lists, the part of the path the two cameras share.
  controller_->GetCameraByID(0).SetHwItems({item("10", "Controller", false), hub, slow});
  controller_->GetCameraByID(1).SetSerialNumber("B");
  controller_->GetCameraByID(1).state = kStateDiagnosedOk;
  controller_->GetCameraByID(1).SetHwItems({item("10", "Controller", false), hub, item("B", "PH025C", true)});
  ASSERT_TRUE(tree_.Rebuild(*controller_));
  Save();
  // The search covers the order of the attributes and of the three warnings too, so reordering
  // either in the writer fails here.
  EXPECT_NE(text_.find("<hw_item spd=\"2.5 GT/s\" spd_max=\"5.0 GT/s\" device=\"Hub\" "
                       "warning=\"low-version,low-width,low-speed\">"),
            std::string::npos)
      << text_;
  EXPECT_NE(text_.find("<camera device=\"PE013MG\" sn=\"A\" loc_path=\"LOC\" warning=\"low-speed\"/>"),
            std::string::npos);
  // With no low flag set, the warning attribute is left out instead of being written empty.
  EXPECT_NE(text_.find("<camera device=\"PH025C\" sn=\"B\" loc_path=\"LOC\"/>"), std::string::npos);
  EXPECT_EQ(text_.find("sn=\"10\""), std::string::npos) << "an hw_item never carries sn";
}

// The bus scan runs the hardware library inside tools/ for a while: a report saved or the tree rebuilt
// meanwhile, on the window thread, still finds the hardware report of the working folder.
TEST_F(DiagnosticReportTest, ReportAndTreeDuringABusScanFindTheHardwareReport) {
  std::ofstream("temp/hw_arch.xml") << testing_support::Report("");
  ASSERT_EQ(chdir("tools"), 0);  // where the scan has the process
  // The result is kept and checked only after the return to the working folder: the current
  // directory belongs to the whole process, and a fatal assertion here would leave later tests
  // running inside tools/.
  const bool rebuilt = tree_.Rebuild(*controller_);
  Save();
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(text_.find("hw_arch.XML was not found"), std::string::npos);
  EXPECT_NE(text_.find("<HWINFO>"), std::string::npos);
}

TEST_F(DiagnosticReportTest, UnwritablePathWritesNothing) {
  // The parent folder does not exist: saving reports failure and, as the last check shows, does
  // not create it.
  EXPECT_FALSE(DiagnosticReport(*controller_, tree_).SaveReport(folder_ / "missing/report.xml"));
  EXPECT_FALSE(DiagnosticReport(*controller_, tree_).SaveReport(""));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

}  // namespace
}  // namespace ostrel
