// Reading a saved report back and writing it as a page: bad files are refused with a clear reason, and
// whatever a report holds ends up as text.
#include "diagnostics/report_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace ostrel {
namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A report as Ostrel writes it, with `planted` inside each text a report carries.
std::string Report(const std::string& planted) {
  return R"(<?xml version="1.0"?>
<ostrel_diag_data><ostrel_version>V4.19.02.00</ostrel_version>
<cameras><camera>
 <param><name>serial number</name><value>111</value><is_verified>0</is_verified></param>
 <param><name>model name</name><value>PE013MG</value><is_verified>0</is_verified></param>
 <param><name>firmware FPGA</name><value>)" +
         planted + R"(</value><is_verified>0</is_verified></param>
 <param><name>bandwidth</name><value>375</value><is_verified>1</is_verified></param>
</camera><camera/></cameras>
<issues>
 <issue><status>2</status><id>3003</id><sn>111</sn><param_handle>firmware FPGA</param_handle><is_internal>0</is_internal><details>)" +
         planted + R"(</details><cause>x</cause></issue>
 <issue><status>3</status><id>2308</id><sn>999</sn><param_handle></param_handle><is_internal>0</is_internal><details></details></issue>
 <issue><status>2</status><id>9999</id><sn></sn><param_handle></param_handle><is_internal>1</is_internal><details></details><cause>)" +
         planted + R"(</cause></issue>
</issues>
<hwarch><HWINFO><COMPUTER><Property><Entry>Operating System</Entry><Description>)" +
         planted + R"(</Description></Property></COMPUTER></HWINFO></hwarch>
<hw_items><hw_item device="PC"><hw_item device=")" +
         planted +
         R"(" ver="2.0" w="1x" w_max="4x" spd="5.0 GT/s" spd_max="5.0 GT/s" tlp="128 bytes" tlp_max="128 bytes" warning="low-width"><camera device="PE013MG" sn="111"/></hw_item></hw_item></hw_items>
<remark>)" +
         planted +
         R"(</remark>
<dbg_log time="Debug Log started 2026-12-14 10:00:00" dropped_lines="7">
 <dbg_msg><time>10:00:00.001</time><process>)" +
         planted + R"(</process><process_id>42</process_id><msg>)" + planted + R"(
</msg></dbg_msg>
 <dbg_msg><time>10:00:00.002</time><process>ostrel</process><process_id>43</process_id><msg>plain line</msg></dbg_msg>
</dbg_log></ostrel_diag_data>
)";
}

// XML-escaped markup that would run script if it reached the page as markup.
const std::string kPlanted =
    "&lt;script&gt;document.body.dataset.pwned=1&lt;/script&gt;&lt;img src=x "
    "onerror=&quot;document.body.dataset.pwned=2&quot;&gt;' &quot; &amp;amp;";

TEST(SavedReportTest, ReadsEveryPartOfTheReport) {
  TempFolder folder;
  SavedReport report;
  ASSERT_EQ(ReadSavedReport(folder.Write("r.xml", Report("v")), report), "");
  EXPECT_EQ(report.version, "V4.19.02.00");
  ASSERT_EQ(report.cameras.size(), 1u) << "a camera without parameters is a free slot";
  EXPECT_EQ(report.cameras[0].Param("model name"), "PE013MG");
  ASSERT_EQ(report.issues.size(), 3u);
  EXPECT_EQ(report.issues[0].camera, 0);
  EXPECT_EQ(report.issues[1].camera, -1) << "a serial number the report lacks";
  EXPECT_EQ(ParamStatus(report, report.cameras[0], report.cameras[0].params[2]), 2) << "the issue's status";
  EXPECT_EQ(ParamStatus(report, report.cameras[0], report.cameras[0].params[3]), 1) << "verified";
  EXPECT_EQ(report.host.system, "v");
  ASSERT_TRUE(report.tree);
  const HwItem& hop = report.tree->children.at(0)->item;
  EXPECT_EQ(hop.summary.str(), "v[2.0,1x(4x),5.0 GT/s,128 bytes]");
  EXPECT_TRUE(hop.low_width);
  EXPECT_TRUE(report.tree->children[0]->children.at(0)->item.is_camera);
  EXPECT_EQ(report.log.size(), 2u);
  EXPECT_EQ(report.dropped_lines, 7u);
  EXPECT_EQ(report.remarks, std::vector<std::string>{"v"});
}

TEST(SavedReportTest, RefusesWhatIsNotAReport) {
  TempFolder folder;
  folder.Write("empty.xml", "");
  folder.Write("broken.xml", "<ostrel_diag_data><cameras></ostrel_diag_data>");
  folder.Write("other.xml", "<?xml version=\"1.0\"?><html/>");
  ASSERT_EQ(mkfifo((folder / "pipe.xml").c_str(), 0600), 0);
  { std::ofstream huge(folder / "huge.xml"); }
  ASSERT_EQ(truncate((folder / "huge.xml").c_str(), kMaxSavedReportBytes + 1), 0);  // sparse: no disk used
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"missing.xml", "cannot be opened.\nNo such file or directory"},
      {"", "is not a file."},  // the folder itself
      {"pipe.xml", "is not a file."},
      {"empty.xml", "is not well-formed XML.\nNo document element found at byte 0."},
      {"broken.xml", "is not well-formed XML.\nStart-end tags mismatch at byte 29."},
      {"other.xml", "is not an Ostrel diagnostic report."},
      {"huge.xml", "is larger than 256 MB; it is not one Ostrel wrote."},
  };
  for (const auto& [file, reason] : cases) {
    SavedReport report;
    const std::string problem = ReadSavedReport(folder / file, report);
    EXPECT_NE(problem.find(reason), std::string::npos) << file << ": " << problem;
    EXPECT_NE(problem.find(folder / file), std::string::npos) << "names the file: " << problem;
  }
}

// A chain nested far deeper than hardware goes is cut, and the page says so; nothing recurses per level.
TEST(SavedReportTest, DeepTreeIsCutAndSaid) {
  std::string nested;
  for (int i = 0; i < 5000; ++i) {
    nested += "<hw_item device=\"hub\">";
  }
  for (int i = 0; i < 5000; ++i) {
    nested += "</hw_item>";
  }
  TempFolder folder;
  const std::string path =
      folder.Write("deep.xml", "<ostrel_diag_data><hw_items>" + nested + "</hw_items></ostrel_diag_data>");
  SavedReport report;
  ASSERT_EQ(ReadSavedReport(path, report), "");
  EXPECT_TRUE(report.tree_cut);
  const std::string page = ReportPage(report, "deep.xml", "");
  EXPECT_EQ(Count(page, "<ul"), Count(page, "</ul>"));
  EXPECT_EQ(Count(page, "<details"), Count(page, "</details>"));
  EXPECT_EQ(Count(page, "<li>"), static_cast<std::size_t>(kMaxTreeDepth));
  EXPECT_NE(page.find("The tree goes deeper than 32 levels"), std::string::npos);
}

// Every text of a hostile report reaches the page escaped: the page's own script is the only one, and no
// planted tag or attribute is markup.
TEST(ReportPageTest, HostileTextsStayText) {
  TempFolder folder;
  std::string hostile = Report(kPlanted + "\x01\xff\xfe" + std::string(2 * 1024 * 1024, 'A'));
  const std::string path = folder.Write("hostile.xml", hostile);
  ASSERT_EQ(WriteReportPage(path, folder / "hostile.html"), "");
  const std::string page = ReadFile(folder / "hostile.html");
  EXPECT_EQ(Count(page, "<script"), 1u);
  EXPECT_EQ(Count(page, "<img"), 0u);
  // The value, the details, the unknown issue's cause, the system (header and hardware report), the hop, the
  // remark, the process (filter and line) and the message.
  EXPECT_EQ(Count(page, "onerror=&quot;"), 10u) << "each planted place, escaped";
  EXPECT_EQ(page.find("onerror=\""), std::string::npos);
  EXPECT_EQ(page.find('\x01'), std::string::npos) << "control bytes go";
  EXPECT_EQ(page.find("\xff\xfe"), std::string::npos) << "the page is UTF-8 throughout";
  EXPECT_NE(page.find("&lt;script&gt;document.body.dataset.pwned=1&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("script-src 'nonce-"), std::string::npos) << "only the page's own script may run";
  EXPECT_FALSE(std::ifstream(folder / "hostile.html.partial").good());
}

TEST(ReportPageTest, IssuesGroupedByCameraWithSolutionAndSteps) {
  TempFolder folder;
  SavedReport report;
  ASSERT_EQ(ReadSavedReport(folder.Write("r.xml", Report("v")), report), "");
  const std::string page = ReportPage(report, "r.xml", "2026-12-14 10:00 UTC");
  const std::size_t camera = page.find("<h3>PE013MG / SN:111</h3>");
  const std::size_t pc = page.find("<h3>This PC</h3>");
  const std::size_t internal = page.find("<summary>Internal findings (1)</summary>");
  ASSERT_NE(camera, std::string::npos);
  ASSERT_NE(pc, std::string::npos) << "an issue of a camera the report lacks";
  ASSERT_NE(internal, std::string::npos);
  EXPECT_LT(camera, page.find("Diagnose ID: 3003"));
  EXPECT_LT(pc, page.find("Diagnose ID: 2308"));
  EXPECT_LT(internal, page.find("Diagnose ID: 9999"));
  EXPECT_NE(
      page.find("<span class=\"label\">Step0:</span> Update camera firmware by clicking on button Firmware."),
      std::string::npos);
  EXPECT_NE(page.find("<dd id=\"issue-count\">2 (and 1 internal)</dd>"), std::string::npos);
  EXPECT_NE(page.find("The oldest 7 lines were not kept."), std::string::npos);
}

TEST(ReportPageTest, PagePathAndItsFailures) {
  const std::pair<const char*, const char*> paths[] = {
      {"report.xml", "report.html"},
      {"/a.b/report", "/a.b/report.html"},
      {"/x/.hidden", "/x/.hidden.html"},
      {"page.html", "page.html.html"},
  };
  for (const auto& [xml, html] : paths) {
    EXPECT_EQ(DefaultPagePath(xml), html);
  }
  TempFolder folder;
  const std::string path = folder.Write("r.xml", Report("v"));
  EXPECT_EQ(WriteReportPage(path, path),
            "The page would replace the report itself; name another file for it.");
  EXPECT_NE(ReadFile(path).find("<ostrel_diag_data>"), std::string::npos);
  EXPECT_NE(WriteReportPage(path, folder / "no/such/folder/r.html").find("No such file or directory"),
            std::string::npos);
}

}  // namespace
}  // namespace ostrel
