// An unattended firmware update with the publisher's key installed, against update servers that send what
// they should not: another model's or kind's genuinely signed image, an unsigned list with an error status, a
// part for the whole file. Nothing is programmed, the run ends with exit code 2 and says why on a line of its
// own; the genuine image still programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/server_process.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

constexpr const char* kPublicKey = OSTREL_DEMO_DIR "/publisher_key.pem";
constexpr const char* kPrivateKey = OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem";

struct ServedCase {
  const char* name;
  const char* served_as_fpga;      // an image of the folder served as the PE013MG's FPGA image, or none
  std::vector<std::string> fault;  // the server's fault options
  const char* said;                // printed on the run's output; nullptr: the update succeeds
};

class SignedUpdateRunTest : public testing::TestWithParam<ServedCase> {
 protected:
  // The demo's world without an update server of its own: the server the test starts serves a copy of the
  // demo's folder.
  SignedUpdateRunTest() {
    testing_support::LayOutProgramFolder(folder_.path(), true);
    std::string scenario = testing_support::ReadFile(OSTREL_DEMO_DIR "/scenario.xml");
    scenario = std::regex_replace(scenario, std::regex("<update_server root=\"server\"/>"), "");
    folder_.Write("scenario.xml", scenario);
    for (const fs::directory_entry& entry : fs::directory_iterator(OSTREL_DEMO_DIR "/server")) {
      fs::copy_file(entry.path(), fs::path(root_.path()) / entry.path().filename());
    }
  }

  TempFolder folder_;
  TempFolder root_;
};

TEST_P(SignedUpdateRunTest, ProgramsOnlyTheImageThePublisherSignedForIt) {
  if (const char* image = GetParam().served_as_fpga) {
    for (const std::string suffix : {"", ".sig"}) {
      fs::copy_file(root_ / (image + suffix), root_ / ("fw_PE013MG_type_F1.bin" + suffix),
                    fs::copy_options::overwrite_existing);
    }
  }
  std::vector<std::string> arguments = {"--root", root_.path(), "--sign-key", kPrivateKey};
  arguments.insert(arguments.end(), GetParam().fault.begin(), GetParam().fault.end());
  testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, arguments);
  const testing_support::ProgramResult run = testing_support::RunUnattended(
      folder_.path(), server.host(), {"-fw-prog-force", "FPGA1"}, {{"OSTREL_PUBLISHER_KEY", kPublicKey}});
  ASSERT_NE(run.exit_code, -1) << run.printed;
  ASSERT_TRUE(fs::exists(folder_ / "ostrel_report.xml")) << run.printed;
  const std::string report = testing_support::ReadFile(folder_ / "ostrel_report.xml");
  EXPECT_EQ(report.find("<id>4002</id>"), std::string::npos) << "the key is installed";
  if (GetParam().said == nullptr) {
    EXPECT_EQ(run.exit_code, 0) << run.printed;
    EXPECT_NE(run.printed.find("FW flash verifying"), std::string::npos) << run.printed;
    return;
  }
  EXPECT_EQ(run.exit_code, 2) << run.printed;
  EXPECT_NE(run.printed.find(GetParam().said), std::string::npos) << run.printed;
  EXPECT_EQ(run.printed.find("Updating camera firmware"), std::string::npos) << "nothing programmed\n"
                                                                             << run.printed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedUpdateRunTest,
    testing::Values(
        ServedCase{"Genuine", nullptr, {}, nullptr},
        ServedCase{
            "AnotherModelsImage",
            "fw_PH025C_type_F1.bin",
            {},
            "Firmware update error Firmware FPGA firmware download error\nthe image is not the one the "
            "product data offers for PE013MG FPGA firmware 1.18\n"},
        ServedCase{"AnotherKindsImage",
                   "fw_PE013MG_type_C1.bin",
                   {},
                   "\nthe image is not the one the product data offers for PE013MG FPGA firmware 1.18\n"},
        ServedCase{"ProductDataWith404",
                   nullptr,
                   {"--fault", "status-404", "--fault-file", "products_info.xml"},
                   "Product data download from server failed\nthe server answered HTTP 404\n"},
        ServedCase{"ProductDataWith500",
                   nullptr,
                   {"--fault", "status-500", "--fault-file", "products_info.xml"},
                   "Product data download from server failed\nthe server answered HTTP 500\n"},
        ServedCase{"ProductDataWith302",
                   nullptr,
                   {"--fault", "status-302", "--fault-file", "products_info.xml"},
                   "Product data download from server failed\nthe server answered HTTP 302\n"},
        ServedCase{"APartForTheWholeImage",
                   nullptr,
                   {"--fault", "partial", "--fault-file", "fw_PE013MG_type_F1.bin"},
                   "\nthe server answered a request for the whole file with a part of it (HTTP 206)\n"}),
    [](const testing::TestParamInfo<ServedCase>& param) { return param.param.name; });

}  // namespace
}  // namespace ostrel
