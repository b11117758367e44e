// The unattended run against update servers and networks that never answer, never stop or trickle: it must
// end by itself, bounded by the download time-outs, with its report and the exit code of the update that
// failed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/hostile_server.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::HostileServer;

struct NetworkCase {
  const char* name;
  HostileServer::Mode mode;
  const char* reason;  // logged on its own line after each failed download
};

class HostileNetworkRunTest : public testing::TestWithParam<NetworkCase> {
 protected:
  // The demo's world with the newest package installed and no update server of its own: every download
  // goes to the host the test names.
  HostileNetworkRunTest() {
    testing_support::LayOutProgramFolder(folder_.path(), true);
    std::string scenario = testing_support::ReadFile(OSTREL_DEMO_DIR "/scenario.xml");
    const std::string demo = scenario;
    scenario =
        std::regex_replace(scenario, std::regex("value=\"Version\">[0-9.]+<"), "value=\"Version\">9.99.99<");
    scenario = std::regex_replace(scenario, std::regex("<update_server root=\"server\"/>"), "");
    EXPECT_NE(scenario, demo);
    folder_.Write("scenario.xml", scenario);
  }

  testing_support::TempFolder folder_;
};

TEST_P(HostileNetworkRunTest, UnattendedRunEndsWithItsReportAndExitCode) {
  HostileServer server(GetParam().mode);
  const testing_support::ProgramResult run = testing_support::RunUnattended(
      folder_.path(), server.host(), {"-fw-prog-force", "FPGA1"},
      {{"OSTREL_CONNECT_TIMEOUT", "2"}, {"OSTREL_STALL_TIMEOUT", "2"}, {"OSTREL_LIST_TIMEOUT", "8"}});
  ASSERT_NE(run.exit_code, -1) << "the run did not end by itself\n" << run.printed;
  EXPECT_EQ(run.exit_code, 2) << "the forced update could not download its image\n" << run.printed;
  EXPECT_NE(run.printed.find(std::string("Product data download from server failed\n") + GetParam().reason),
            std::string::npos)
      << run.printed;
  ASSERT_TRUE(fs::exists(folder_ / "ostrel_report.xml"));
  EXPECT_EQ(std::system(("xmllint --noout " + (folder_ / "ostrel_report.xml")).c_str()), 0);
  const std::string report = testing_support::ReadFile(folder_ / "ostrel_report.xml");
  EXPECT_NE(report.find("4001"), std::string::npos) << "the report says the server could not be reached";
  std::size_t raised = 0;
  for (std::size_t at = report.find("<id>4001</id>"); at != std::string::npos;
       at = report.find("<id>4001</id>", at + 1)) {
    ++raised;
  }
  EXPECT_EQ(raised, 1u) << "once per cycle, though the product data and the software list both failed";
  EXPECT_NE(report.find("<id>4002</id>"), std::string::npos)
      << "and that its downloads are not authenticated";
  // No publisher key here: the run says once, and the report says, that downloads were not authenticated.
  const std::string unauthenticated = "Downloads are not authenticated: there is no publisher key at ";
  EXPECT_EQ(run.printed.find(unauthenticated), run.printed.rfind(unauthenticated));
  EXPECT_NE(run.printed.find(unauthenticated), std::string::npos);
  EXPECT_NE(report.find("<remark>" + unauthenticated), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HostileNetworkRunTest,
    testing::Values(NetworkCase{"Silent", HostileServer::kSilent, "no data for 2 s"},
                    NetworkCase{"DroppedSyn", HostileServer::kDropSyn, "timed out connecting to 127.0.0.1"},
                    NetworkCase{"EndlessBody", HostileServer::kEndless,
                                "the file is larger than 16777216 bytes"},
                    NetworkCase{"Trickle", HostileServer::kTrickle, "the download took longer than 8 s"}),
    [](const testing::TestParamInfo<NetworkCase>& param) { return param.param.name; });

}  // namespace
}  // namespace ostrel
