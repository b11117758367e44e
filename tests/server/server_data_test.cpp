/*
 * Runs the server step of a controller against a real update-server process on loopback and checks
 * what it leaves behind: camera parameters, issues, printed text and local files. The fixture
 * points the update-host setting at that process and makes a temporary folder the working folder,
 * where the product data is kept in temp/fw_info.xml. A test loads its cameras first, in most
 * cases runs Cycle, and then calls Step. The controller remembers that the product data was
 * downloaded, so later steps read the local file until Load starts a new run.
 */
#include "server/server_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "inventory/controller_fixture.h"
#include "inventory/property_names.h"
#include "platform/settings.h"
#include "support/server_process.h"

namespace ostrel {
namespace {

using testing_support::CameraXml;

// The server step against the demo's update-server folder on loopback.
class ServerDataTest : public ControllerTest {
 protected:
  // The server is a member and so is already built when SetUp asks for its host. The temp folder
  // is made after the change of folder, so it lands in work_.
  void SetUp() override {
    setenv(settings::kUpdateHost.name, server_.host().c_str(), 1);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(work_.path());
    std::filesystem::create_directory("temp");
  }
  // The old working folder comes back before work_ is destroyed, so the process does not stand in
  // a folder about to go.
  void TearDown() override {
    std::filesystem::current_path(previous_);
    unsetenv(settings::kUpdateHost.name);
  }

  std::string Step() {
    testing::internal::CaptureStdout();
    GetDataFromServer(*controller_);
    return testing::internal::GetCapturedStdout();
  }

  testing_support::ServerProcess server_{OSTREL_UPDATE_SERVER, {"--root", OSTREL_DEMO_DIR "/server"}};
  testing_support::TempFolder work_;
  std::filesystem::path previous_;
};

TEST_F(ServerDataTest, OffersLandInTheCameraRecords) {
  Load(CameraXml("12345678", "PE013MG", kPort3) + CameraXml("45678901", "RL031MC", kPort4) +
       CameraXml("99999999", "XX1", "L9"));
  Cycle();
  // Issues raised by Cycle are dropped, so that the count of 1 below covers the server step alone.
  controller_->issues.Clear();
  const std::string printed = Step();
  EXPECT_EQ(printed.rfind("GetDataFromServer started\n", 0), 0u);
  EXPECT_NE(printed.find("GetDataFromServer finished\n"), std::string::npos);

  const veCam& pe = Camera("12345678");
  EXPECT_EQ(pe.GetParam("firmware CPU_avail"), "2.25");
  EXPECT_EQ(pe.GetParam("firmware FPGA_avail"), "1.18");
  EXPECT_EQ(pe.GetParam("manifest U3V_avail"), "1.4");
  EXPECT_TRUE(pe.HasParam("firmware FPGA2_avail")) << "written even when the server has none";
  EXPECT_EQ(pe.GetParam("firmware FPGA2_avail"), "");
  EXPECT_EQ(pe.GetParam(prop::kMinBwLimit), "200") << "the range form's default";
  EXPECT_EQ(pe.GetParam(prop::kHdrSupport), "No");
  EXPECT_EQ(pe.GetParam(prop::kSensorModel), "VS1300M");
  EXPECT_EQ(pe.GetParam("protocol_avail"), "USB3 Vision Protocol,Velmora PA Protocol,");
  EXPECT_EQ(pe.GetParam(prop::kLinkTroughput), "400");

  const veCam& pcie = Camera("45678901");
  EXPECT_EQ(pcie.GetParam("firmware FPGA_avail"), "2.14");
  EXPECT_FALSE(pcie.HasParam("protocol_avail"));
  EXPECT_FALSE(Camera("99999999").HasParam("firmware CPU_avail")) << "no product, no offer";
  ASSERT_EQ(controller_->issues.count(), 1u);
  EXPECT_TRUE(controller_->issues.HasIssue(4002, "")) << "no publisher key here: downloads not authenticated";
}

// The product data comes from the server once per run, counted in the server's own request log; later
// cycles read the local file, so a file changed here is what they see.
TEST_F(ServerDataTest, ProductDataIsDownloadedOncePerRun) {
  // Each log line has to be handed out once for this to work: the counts below go 1, 0, 1, 0 and
  // do not add up. A request for products_info.xml.sig would match too.
  const auto product_requests = [this] {
    int count = 0;
    for (const std::string& line : server_.Requests()) {
      count += line.find("file=products_info.xml") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  Load("");
  Step();
  EXPECT_EQ(product_requests(), 1);
  EXPECT_EQ(controller_->issues.count(), 1u) << "no camera and a reachable server: no issue but 4002";
  Step();
  EXPECT_EQ(product_requests(), 0) << "a second cycle of the same run";

  Load(CameraXml("12345678", "PE013MG", kPort3));  // a new run
  Cycle();
  Step();
  EXPECT_EQ(product_requests(), 1);
  EXPECT_EQ(Camera("12345678").GetParam(prop::kSensorModel), "VS1300M");
  // The temporary stream closes at the end of the statement, so the whole file is written before
  // Step reads it. The server's value is VS1300M, so LOCAL tells a local read from a new download.
  std::ofstream("temp/fw_info.xml") << "<velmora_products><velmora_product><name>Local</"
                                       "name><features><category><features><feature><id>92</id>"
                                       "<value>0x40078</value></feature><feature><id>105</id><value>LOCAL</"
                                       "value></feature></features></category>"
                                       "</features></velmora_product></velmora_products>";
  Step();
  Step();
  EXPECT_EQ(product_requests(), 0);
  EXPECT_EQ(Camera("12345678").GetParam(prop::kSensorModel), "LOCAL");
}

TEST_F(ServerDataTest, FailuresRaise4001AndAreRetried) {
  // The camera with the nine-digit serial number stands first, so its failure shows what happens
  // to the one after it.
  Load(CameraXml("123456789", "PE013MG", kPort3) + CameraXml("12345678", "PE013MG", kPort4));
  Cycle();
  // Port 1 is expected to have no listener, so the download itself fails and the flag stays false,
  // which lets the next step try again.
  setenv(settings::kUpdateHost.name, "127.0.0.1:1", 1);
  std::string printed = Step();
  EXPECT_NE(printed.find("GetDataFromServer - error GetVersionDataFromServer error\n"), std::string::npos);
  EXPECT_TRUE(controller_->issues.HasIssue(4001, ""));
  EXPECT_FALSE(controller_->product_data_downloaded());

  // Without this the 4001 of the first step would satisfy the check of the second.
  controller_->issues.Clear();
  setenv(settings::kUpdateHost.name, server_.host().c_str(), 1);
  printed = Step();
  EXPECT_NE(
      printed.find(
          "GetDataFromServer - error Prod_Data_Access::SetCameraSN failed to convert serial number string\n"),
      std::string::npos);
  EXPECT_TRUE(controller_->issues.HasIssue(4001, ""));
  EXPECT_FALSE(Camera("12345678").HasParam("firmware CPU_avail")) << "cameras after the failure are skipped";
  // The flag follows the download, not the cameras: it is true although the step ended with an
  // error.
  EXPECT_TRUE(controller_->product_data_downloaded());
}

// The texts name the product data file as the Parts do, relative to the working folder.
TEST_F(ServerDataTest, TheTextsNameTheDataFileRelativeToTheWorkingFolder) {
  Load(CameraXml("12345678", "PE013MG", kPort3));
  Cycle();
  Step();
  // If the flag were false, the next step would download the file again and replace the broken one
  // written below.
  ASSERT_TRUE(controller_->product_data_downloaded());
  std::ofstream(controller_->WorkPath("temp/fw_info.xml")) << "<velmora_products";
  const std::string printed = Step();
  EXPECT_NE(
      printed.find("GetDataFromServer - error GetCurrentProductNode ERROR: can not parse product info file "
                   "temp/fw_info.xml\n"),
      std::string::npos)
      << printed;
}

TEST_F(ServerDataTest, ProxyPasswordAppearsNowhere) {
  const std::string password = "s3cret-PW-4711";
  Load(CameraXml("12345678", "PE013MG", kPort3));
  // An unreachable proxy makes the step fail with the password set, so the search below covers the
  // error texts as well.
  controller_->SetProxy("127.0.0.1:1", "alice", password);
  testing::internal::CaptureStderr();
  std::string printed = Cycle();
  printed += Step();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(controller_->issues.HasIssue(4001, "")) << "the proxy is unreachable";
  EXPECT_EQ(printed.find(password), std::string::npos);
  EXPECT_EQ(errors.find(password), std::string::npos);
  for (const std::string& line : debug_.lines()) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
  for (const IssueRecord& issue : controller_->issues.Snapshot()) {
    EXPECT_EQ(issue.details.view().find(password), std::string::npos);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work_.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(testing_support::ReadFile(entry.path().string()).find(password), std::string::npos)
          << entry.path();
    }
  }
}

}  // namespace
}  // namespace ostrel
