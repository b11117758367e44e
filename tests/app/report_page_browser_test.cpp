// The page of a saved report in a real browser (headless Chromium): what support must read is in the DOM
// the browser builds, nothing a report carries runs as script, and the log filter hides lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "diagnostics/issue_catalogue.h"
#include "diagnostics/saved_report.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/server_process.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempFolder;

// SetUp tests this exact path and Browse runs it, so a browser installed elsewhere counts as
// absent and the tests are skipped.
constexpr const char* kChromium = "/usr/bin/chromium";

// Text as the browser writes it back in a DOM dump.
std::string AsDumped(const std::string& text) {
  std::string out;
  // Escapes just the characters the browser escapes in text nodes. Double quotes stay as they are,
  // because HTML serialization escapes them in attribute values and not in text; onerror="x"
  // inside a paragraph is therefore searched for with plain quotes.
  for (const char c : text) {
    out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  }
  return out;
}

// Resumes one character after the start of the last match, so overlapping matches would count
// separately. The parts searched for here cannot overlap themselves.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class ReportPageBrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a machine without the browser reports
    // a skip instead of a failure.
    if (access(kChromium, X_OK) != 0) {
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    }
  }

  // Runs the browser on `page` (with `fragment` after '#'); its standard output goes to `output`.
  void Browse(const std::string& page, const std::string& fragment, const std::string& options,
              const std::string& output) {
    // The shell is needed for the redirections: the DOM dump must land in a file of its own,
    // without the browser's messages from standard error. Paths and the address stand in single
    // quotes, which also keeps the & of a fragment such as text=opened&process=viewer from
    // splitting the command; a single quote inside one of them would end the quoting.
    const std::string command = std::string(kChromium) +
                                " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir='" +
                                (folder_ / "profile") + "' " + options + " 'file://" + page +
                                (fragment.empty() ? "" : "#" + fragment) + "' >'" + output + "' 2>/dev/null";
    const testing_support::ProgramResult run =
        RunProgram("/bin/sh", {"-c", command}, {{"HOME", folder_.path()}}, folder_.path(), 120);
    // A failed ASSERT leaves just this helper, so the caller goes on. Dom then returns whatever
    // the output file holds, which is why the tests first look for a known piece of the page.
    ASSERT_EQ(run.exit_code, 0) << run.printed;
  }

  // Returns the DOM as it stands after the page's script has run, not the page's source. Repeated
  // calls in one test overwrite the same dump file, which is safe as the text is read before
  // returning.
  std::string Dom(const std::string& page, const std::string& fragment = "") {
    const std::string output = folder_ / "dom.html";
    Browse(page, fragment, "--dump-dom", output);
    return ReadFile(output);
  }

  // Turns a saved report into a page with the report program and returns the page's path. The
  // program must print that path and a newline and nothing else. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::string Render(const std::string& report) {
    const std::string page = folder_ / "page.html";
    const testing_support::ProgramResult run =
        RunProgram(OSTREL_REPORT_PROGRAM, {report, "-o", page}, {}, folder_.path(), 60);
    EXPECT_EQ(run.exit_code, 0) << run.printed;
    EXPECT_EQ(run.printed, page + "\n");
    return page;
  }

  TempFolder folder_;
};

// The demo's report as the unattended program writes it: every issue's text and steps are in the DOM.
TEST_F(ReportPageBrowserTest, DemoReportShowsEveryIssueWithItsSolution) {
  testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", OSTREL_DEMO_DIR "/server"});
  TempFolder world;
  testing_support::LayOutProgramFolder(world.path(), true);
  // The demo's server runs apart, as ./run starts it.
  world.Write("scenario.xml", std::regex_replace(ReadFile(OSTREL_DEMO_DIR "/scenario.xml"),
                                                 std::regex("<update_server root=\"server\"/>"), ""));
  const testing_support::ProgramResult run = testing_support::RunUnattended(world.path(), server.host());
  ASSERT_EQ(run.exit_code, 0) << run.printed;
  SavedReport report;
  // An empty string means the report was read; otherwise the text returned appears in the failure
  // message.
  ASSERT_EQ(ReadSavedReport(world / "ostrel_report.xml", report), "");
  const std::string page = Render(world / "ostrel_report.xml");
  const std::string dom = Dom(page);
  ASSERT_NE(dom.find("Ostrel diagnostic report"), std::string::npos) << dom.substr(0, 2000);
  // Internal issues must have their texts in the DOM as well, but the number the page states
  // leaves them out, so they add 0 here.
  std::size_t public_issues = 0;
  for (const SavedIssue& issue : report.issues) {
    const IssueDefinition* definition = FindIssueDefinition(issue.id);
    ASSERT_NE(definition, nullptr) << issue.id;
    EXPECT_NE(dom.find("Diagnose ID: " + std::to_string(issue.id)), std::string::npos);
    EXPECT_NE(dom.find(AsDumped(definition->description)), std::string::npos) << issue.id;
    EXPECT_NE(dom.find(AsDumped(definition->solution)), std::string::npos) << issue.id;
    for (const std::string& step : SolutionSteps(*definition)) {
      EXPECT_NE(dom.find(AsDumped(step)), std::string::npos) << issue.id << ": " << step;
    }
    public_issues += issue.is_internal ? 0 : 1;
  }
  EXPECT_GT(public_issues, 5u) << "the demo shows most issues";
  EXPECT_NE(dom.find("<dd id=\"issue-count\">" + std::to_string(public_issues)), std::string::npos);
  for (const SavedCamera& camera : report.cameras) {
    // A camera gets a heading exactly when a non-internal issue carries its serial number. The
    // comparison below works both ways: a camera without such issues must have no heading.
    bool has_issues = false;
    for (const SavedIssue& issue : report.issues) {
      has_issues = has_issues || (!issue.is_internal && issue.sn == camera.Param("serial number"));
    }
    const std::string group = "<h3>" + camera.Param("model name") + " / SN:" + camera.Param("serial number");
    EXPECT_EQ(dom.find(group) != std::string::npos, has_issues) << "its issues grouped under it: " << group;
  }
  const std::filesystem::path screenshots = OSTREL_SCREENSHOT_DIR;
  std::filesystem::create_directories(screenshots);
  // The picture goes to the screenshot folder, outside the temporary one, so it outlives the test.
  // The size check below also fails when no picture was written, since file_size throws for a
  // missing file.
  Browse(page, "",
         "--window-size=1280,1600 --hide-scrollbars --screenshot='" +
             (screenshots / "report_page.png").string() + "'",
         folder_ / "screenshot.log");
  EXPECT_GT(std::filesystem::file_size(screenshots / "report_page.png"), 10000u);
}

// A report with markup planted in its texts: the markup shows as text and none of it runs.
TEST_F(ReportPageBrowserTest, PlantedScriptStaysText) {
  // Escaped once for XML, so reading the report yields real markup: a script element, and an image
  // whose failed load would run its handler. Either would set a data-pwned attribute on the body,
  // naming which of the two ran.
  const std::string planted =
      "&lt;script&gt;document.body.setAttribute('data-pwned','script')&lt;/script&gt;"
      "&lt;img src=x onerror=&quot;document.body.setAttribute('data-pwned','onerror')&quot;&gt;";
  const std::string report = folder_.Write(
      "hostile.xml",
      "<ostrel_diag_data><ostrel_version>" + planted +
          "</ostrel_version><cameras><camera><param><name>model name</name><value>" + planted +
          "</value><is_verified>1</is_verified></param></camera></cameras><dbg_log><dbg_msg><time>1</time>"
          "<process>evil</process><process_id>1</process_id><msg>" +
          planted + "</msg></dbg_msg></dbg_log></ostrel_diag_data>");
  const std::string dom = Dom(Render(report));
  ASSERT_NE(dom.find("</body>"), std::string::npos) << dom.substr(0, 2000);
  // Had planted code run, the attribute would stand in the body's start tag, ahead of the page's
  // text, and the first match would be there. Equal positions mean the first match is the planted
  // text itself, still escaped.
  EXPECT_EQ(dom.find("data-pwned"), dom.find("data-pwned','script')&lt;/script&gt;"))
      << "the attribute is only ever text";
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(Count(dom, "<script"), 1u) << "the page's own filter script alone";
  // One for the version, three for the model and one for the log line make 5. This also proves
  // that the texts were shown rather than dropped, which the checks above would not notice.
  EXPECT_EQ(
      Count(dom, AsDumped("<img src=x onerror=\"document.body.setAttribute('data-pwned','onerror')\">")), 5u)
      << "the version, the model (list, properties' title and value) and the log line, as text";
}

// The text and process filters, set through the page's address as support would share it.
TEST_F(ReportPageBrowserTest, FilterHidesLines) {
  std::string lines;
  for (int i = 0; i < 30; ++i) {
    lines += "<dbg_msg><time>" + std::to_string(i) + "</time><process>" + (i % 3 == 0 ? "viewer" : "ostrel") +
             "</process><process_id>7</process_id><msg>" + (i % 5 == 0 ? "Camera OPENED" : "poll") +
             "</msg></dbg_msg>";
  }
  const std::string page = Render(
      folder_.Write("log.xml", "<ostrel_diag_data><dbg_log>" + lines + "</dbg_log></ostrel_diag_data>"));
  // The text is given in lower case while the lines say OPENED, so the cases also require a search
  // that ignores case.
  const struct {
    const char* fragment;
    std::size_t shown;
  } cases[] = {{"", 30}, {"text=opened", 6}, {"process=viewer", 10}, {"text=opened&process=viewer", 2}};
  for (const auto& [fragment, shown] : cases) {
    const std::string dom = Dom(page, fragment);
    // Filtering must hide rows, not remove them: the row count stays 30 and the hidden attribute
    // marks those filtered out. For text=opened, 24 rows are hidden and 30 - 24 = 6 remain.
    EXPECT_EQ(Count(dom, "<tr data-p="), 30u) << fragment;
    EXPECT_EQ(Count(dom, "<tr data-p=") - Count(dom, "\" hidden=\"\"><td>"), shown) << fragment;
    if (*fragment != '\0') {
      EXPECT_NE(dom.find(std::to_string(shown) + " of 30 lines shown"), std::string::npos) << fragment;
    }
  }
}

}  // namespace
}  // namespace ostrel
