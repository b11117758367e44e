// Reading a saved report back and writing it as a page: bad files are refused with a clear reason, and
// whatever a report holds ends up as text.
#include "diagnostics/report_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "diagnostics/report_outline.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". Counting "<ul" takes in opening tags with attributes but not "</ul>".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A report as Ostrel writes it, with `planted` inside each text a report carries.
std::string Report(const std::string& planted) {
  // The planted text goes in as it is, at eight places, so callers must pass text already escaped
  // for XML. One place is an attribute in double quotes, where a bare quote would end the value.
  // The three issues cover a known camera, a serial number no camera has, and an internal one.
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
  // An empty result means success; otherwise ReadSavedReport returns the message for the user.
  ASSERT_EQ(ReadSavedReport(folder.Write("r.xml", Report("v")), report), "");
  EXPECT_EQ(report.version, "V4.19.02.00");
  ASSERT_EQ(report.cameras.size(), 1u) << "a camera without parameters is a free slot";
  EXPECT_EQ(report.cameras[0].Param("model name"), "PE013MG");
  ASSERT_EQ(report.issues.size(), 3u);
  // The camera of an issue is an index into report.cameras, and -1 stands for none.
  EXPECT_EQ(report.issues[0].camera, 0);
  EXPECT_EQ(report.issues[1].camera, -1) << "a serial number the report lacks";
  // Parameter 2 is the firmware FPGA value, which the first issue names by serial number and
  // handle. Its status 2 wins over the parameter's own is_verified of 0.
  EXPECT_EQ(ParamStatus(report, report.cameras[0], report.cameras[0].params[2]), 2) << "the issue's status";
  EXPECT_EQ(ParamStatus(report, report.cameras[0], report.cameras[0].params[3]), 1) << "verified";
  EXPECT_EQ(report.host.system, "v");
  ASSERT_TRUE(report.tree);
  const HwItem& hop = report.tree->children.at(0)->item;
  // A maximum is shown in brackets only where it differs from the current value: width 1x of 4x
  // becomes 1x(4x), while speed and payload equal their maximum and appear once.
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
  // The closing tag begins at byte 27 (18 for the root tag, 9 for cameras), and the mismatch is
  // reported at its name, byte 29.
  folder.Write("broken.xml", "<ostrel_diag_data><cameras></ostrel_diag_data>");
  folder.Write("other.xml", "<?xml version=\"1.0\"?><html/>");
  // The length is given because a plain C string would end at the zero byte. That byte sits at 18
  // + 9 + 9 + 1 + 10 = 47, the offset expected below.
  folder.Write("zero.xml", std::string("<ostrel_diag_data><dbg_log><dbg_msg>x</dbg_msg>\0</dbg_log>", 58) +
                               "</ostrel_diag_data>");
  // Opening a pipe for reading normally blocks until a writer comes, so this case would hang if
  // the file's type were not considered.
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
      {"zero.xml", "is not well-formed XML.\nA zero byte at byte 47."},
      {"huge.xml", "is larger than 256 MB; it is not one Ostrel wrote."},
  };
  for (const auto& [file, reason] : cases) {
    SavedReport report;
    // A fresh report for each case, so nothing read earlier can hide a failure.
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
  // Cutting the tree is not an error: the read succeeds and tree_cut carries the news to the page.
  ASSERT_EQ(ReadSavedReport(path, report), "");
  EXPECT_TRUE(report.tree_cut);
  const std::string page = ReportPage(report, "deep.xml", "");
  // The cut must still close the lists and folds it opened, or the rest of the page would land
  // inside the tree.
  EXPECT_EQ(Count(page, "<ul"), Count(page, "</ul>"));
  EXPECT_EQ(Count(page, "<details"), Count(page, "</details>"));
  // The input is a single chain, so each level that is kept adds exactly one list item.
  EXPECT_EQ(Count(page, "<li>"), static_cast<std::size_t>(kMaxTreeDepth));
  EXPECT_NE(page.find("The tree goes deeper than 32 levels"), std::string::npos);
}

// Every text of a hostile report reaches the page escaped: the page's own script is the only one, and no
// planted tag or attribute is markup.
// What a report's debug lines say, read as one whole document (the reference) and as Ostrel reads it.
std::vector<std::string> WholeDocumentLines(std::string xml, std::string* error) {
  // Parsing in place overwrites the buffer and the nodes point into it. The text is therefore
  // taken by value, and the lines are copied out before it goes away.
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer_inplace(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  *error =
      parsed ? "" : std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset) + ".";
  std::vector<std::string> lines;
  for (const pugi::xml_node& line : document.child("ostrel_diag_data").child("dbg_log").children("dbg_msg")) {
    lines.push_back(line.child("msg") ? line.child_value("msg") : line.text().get());
  }
  return lines;
}

std::vector<std::string> SavedLines(const SavedReport& report) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < report.log.size(); ++i) {
    lines.emplace_back(report.log[i].msg);
  }
  return lines;
}

// The debug log is read piece by piece, apart from the rest; markup that only looks like the log's (in a
// comment, a CDATA section, a quoted attribute, a document type) must not mislead the reading.
TEST(SavedReportTest, ReadsALargeLogInPiecesAsTheWholeDocumentHasIt) {
  // Each trap stands before the real log: a quoted > and a log tag in the document type, /> in a
  // root attribute, a log tag in a comment, and both tags in a CDATA section. Finding the log by
  // plain text search would start at the wrong place.
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE ostrel_diag_data [ <!ENTITY x \"a > <dbg_log>\"> ]>\n"
      "<ostrel_diag_data a=\"/>\"><!-- <dbg_log> --><remark><![CDATA[</dbg_log><dbg_log>]]></remark>"
      "<dbg_log time=\"t > 1\" dropped_lines=\"3\">\n";
  for (int i = 0; i < 30000; ++i) {
    xml += "<dbg_msg><time>10:00:00</time><process>p</process><process_id>1</process_id><msg>line " +
           std::to_string(i) + " of the log <![CDATA[</dbg_msg>]]> &amp; more</msg></dbg_msg>\n";
    // Far into the log come a line with /> inside an attribute, an empty line, and a comment with
    // the log's closing tag, so they are met long after the first piece.
    if (i == 12345) {
      xml += "<dbg_msg note='a/>b'>a note</dbg_msg><dbg_msg/><!-- </dbg_log> -->\n";
    }
  }
  xml += "</dbg_log><remark>after the log</remark></ostrel_diag_data>\n";
  // Guards the test itself: if the piece size grew beyond this log, the reading in pieces would no
  // longer be exercised.
  ASSERT_GT(xml.size(), 3 * kLogPieceBytes) << "the log goes in several pieces";
  TempFolder folder;
  SavedReport report;
  ASSERT_EQ(ReadSavedReport(folder.Write("r.xml", xml), report), "");
  std::string error;
  std::vector<std::string> expected = WholeDocumentLines(xml, &error);
  ASSERT_EQ(error, "");
  // The reference has exactly one empty line, from the empty dbg_msg element, and the reader drops
  // it; removing the first match is enough.
  expected.erase(std::find(expected.begin(), expected.end(), ""));  // an empty line carries nothing
  EXPECT_EQ(SavedLines(report), expected);
  EXPECT_EQ(report.log_header, "t > 1");
  EXPECT_EQ(report.dropped_lines, 3u);
  // Remarks on both sides of the log are kept, which shows that reading goes on properly after it.
  EXPECT_EQ(report.remarks, (std::vector<std::string>{"</dbg_log><dbg_log>", "after the log"}));

  // A fault in a later piece is found, at its byte of the file.
  const std::size_t fault = xml.rfind("</msg>", xml.size() - 1000);
  xml.replace(fault, 6, "</mgs>");
  WholeDocumentLines(xml, &error);
  ASSERT_NE(error, "");
  const std::string problem = ReadSavedReport(folder.Write("r.xml", xml), report);
  EXPECT_NE(problem.find("is not well-formed XML.\n" + error), std::string::npos) << problem;
  // The report object still held the lines of the earlier successful read; a failed read must not
  // leave them there.
  EXPECT_EQ(report.log.size(), 0u);
}

// A report nested far deeper than any Ostrel writes is read and shown without its deeper elements, in
// time and memory that grow with its size, and its page says so.
TEST(SavedReportTest, DeepNestingIsLeftOutAndSaid) {
  constexpr int kLevels = 20000;
  std::string nested;
  for (int i = 0; i < kLevels; ++i) {
    nested += "<Node a=\"&lt;" + std::to_string(i) + "&quot;\">\n";
  }
  nested += "deepest";
  for (int i = 0; i < kLevels; ++i) {
    nested += "</Node>\n";
  }
  TempFolder folder;
  const std::string path = folder.Write(
      "deep.xml", "<ostrel_diag_data><hwarch><HWINFO>" + nested +
                      "</HWINFO></hwarch><remark>after</remark><dbg_log><dbg_msg>x</dbg_msg></dbg_log>"
                      "</ostrel_diag_data>");
  SavedReport report;
  ASSERT_EQ(ReadSavedReport(path, report), "");
  // With the limit of 100 that the page names, 97 of the 20000 nodes are kept and 19903 are
  // counted as cut.
  const std::uint64_t kept = kMaxReportDepth - 3;  // below the root, hwarch and HWINFO
  EXPECT_EQ(report.cut_elements, kLevels - kept);
  EXPECT_EQ(report.remarks, std::vector<std::string>{"after"});
  EXPECT_EQ(report.log.size(), 1u);
  EXPECT_EQ(Count(report.hardware_report, "<Node a=\"&lt;"), kept) << "attribute values stay escaped";
  std::size_t widest = 0;
  // Measures the longest line of the kept hardware report. The longest opening tag takes about 23
  // characters, so 64 leaves room for some 40 of indentation, fewer than one for each of the 97
  // levels.
  for (std::size_t at = 0, end; at < report.hardware_report.size(); at = end + 1) {
    end = report.hardware_report.find('\n', at);
    widest = std::max(widest, end - at);
  }
  EXPECT_LT(widest, 64u) << "indentation stops growing";
  const std::string page = ReportPage(report, "deep.xml", "");
  EXPECT_NE(
      page.find("The report nests " + std::to_string(kLevels - kept) + " elements deeper than 100 levels"),
      std::string::npos);
  // The input is well over 600000 bytes, so the page cannot have taken in the elements that were
  // cut.
  EXPECT_LT(page.size(), 200000u);
}

TEST(SavedReportTest, RefusesReportsOverTheLimits) {
  const auto repeat = [](const std::string& part, std::uint64_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::uint64_t i = 0; i < times; ++i) {
      out += part;
    }
    return out;
  };
  // Each case is well-formed and goes just past one limit, so the refusal must come from the count
  // and not from the parser. The last one nests 101 elements in a single debug line.
  const struct {
    std::string xml;
    const char* reason;
  } cases[] = {
      {"<ostrel_diag_data><dbg_log>" + repeat("<dbg_msg/>", kMaxReportLogLines + 1) +
           "</dbg_log></ostrel_diag_data>",
       "It holds more than 1000000 debug lines."},
      {"<ostrel_diag_data>" + repeat("<remark/>", kMaxReportElements + 1) + "</ostrel_diag_data>",
       "It holds more than 1000000 elements."},
      {"<ostrel_diag_data><dbg_log><dbg_msg>" + repeat("<msg/>", 101) +
           "</dbg_msg></dbg_log></ostrel_diag_data>",
       "A debug line holds more than 100 elements."},
  };
  TempFolder folder;
  for (const auto& [xml, reason] : cases) {
    SavedReport report;
    const std::string problem = ReadSavedReport(folder.Write("big.xml", xml), report);
    EXPECT_NE(problem.find("is over the limits of what Ostrel reads.\n" + std::string(reason)),
              std::string::npos)
        << problem;
  }
}

TEST(ReportPageTest, HostileTextsStayText) {
  TempFolder folder;
  // Adds a control byte, two bytes that are not valid UTF-8 and 2 MB of filler to the markup.
  // Report repeats this at eight places, so the file grows to about 16 MB.
  std::string hostile = Report(kPlanted + "\x01\xff\xfe" + std::string(2 * 1024 * 1024, 'A'));
  const std::string path = folder.Write("hostile.xml", hostile);
  ASSERT_EQ(WriteReportPage(path, folder / "hostile.html"), "");
  const std::string page = ReadFile(folder / "hostile.html");
  EXPECT_EQ(Count(page, "<script"), 1u);
  EXPECT_EQ(Count(page, "<img"), 0u);
  // The value, the details, the unknown issue's cause, the system (header and hardware report), the hop, the
  // remark, the process (filter and line) and the message.
  EXPECT_EQ(Count(page, "onerror=&quot;"), 10u) << "each planted place, escaped";
  // The same attribute with a real quote would mean that a planted text had become markup.
  EXPECT_EQ(page.find("onerror=\""), std::string::npos);
  EXPECT_EQ(page.find('\x01'), std::string::npos) << "control bytes go";
  EXPECT_EQ(page.find("\xff\xfe"), std::string::npos) << "the page is UTF-8 throughout";
  EXPECT_NE(page.find("&lt;script&gt;document.body.dataset.pwned=1&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("script-src 'nonce-"), std::string::npos) << "only the page's own script may run";
  // A finished page leaves no partial file next to it.
  EXPECT_FALSE(std::ifstream(folder / "hostile.html.partial").good());
}

TEST(ReportPageTest, IssuesGroupedByCameraWithSolutionAndSteps) {
  TempFolder folder;
  SavedReport report;
  ASSERT_EQ(ReadSavedReport(folder.Write("r.xml", Report("v")), report), "");
  const std::string page = ReportPage(report, "r.xml", "2026-12-14 10:00 UTC");
  // The positions of the headings stand for the grouping: each issue's id must come after the
  // heading of its group.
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
  // Issue 9999 is marked internal, so it is left out of the main count of two.
  EXPECT_NE(page.find("<dd id=\"issue-count\">2 (and 1 internal)</dd>"), std::string::npos);
  EXPECT_NE(page.find("The oldest 7 lines were not kept."), std::string::npos);
}

TEST(ReportPageTest, PagePathAndItsFailures) {
  // Only the ending of the file name itself is replaced: the dot of a folder and the leading dot
  // of a hidden file do not count. A name already ending in .html gets a second ending, so the
  // page never takes the report's own name.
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
  // The refusal must come before the target is opened for writing, since opening it would already
  // have emptied the report.
  EXPECT_NE(ReadFile(path).find("<ostrel_diag_data>"), std::string::npos);
  EXPECT_NE(WriteReportPage(path, folder / "no/such/folder/r.html").find("No such file or directory"),
            std::string::npos);
}

}  // namespace
}  // namespace ostrel
