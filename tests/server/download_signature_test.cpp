// Whoever controls the plain-HTTP update server, or the way to it, must not get an image programmed or a
// list believed: with the publisher's key present, the product data, the software list and firmware images
// count only with their publisher's signature.
#include "server/download_signature.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/prod_data_access.h"
#include "server/software_items.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::ServerProcess;
using testing_support::TempFolder;

constexpr const char* kPublicKey = OSTREL_DEMO_DIR "/publisher_key.pem";
constexpr const char* kPrivateKey = OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem";

class SignedDownloadsTest : public testing::Test {
 protected:
  SignedDownloadsTest() {
    for (const fs::directory_entry& entry : fs::directory_iterator(OSTREL_DEMO_DIR "/server")) {
      fs::copy_file(entry.path(), fs::path(root_.path()) / entry.path().filename());
    }
  }

  // Downloads the product data (made while OSTREL_UPDATE_HOST names the server); what was printed goes to
  // printed_.
  bool GetProductData(Prod_Data_Access& data) {
    data.SetWorkFolder(work_.path());
    testing::internal::CaptureStdout();
    const bool got = data.GetVersionDataFromServer();
    printed_ = testing::internal::GetCapturedStdout();
    return got;
  }

  TempFolder root_;
  TempFolder work_;
  const ScopedEnv key_{"OSTREL_PUBLISHER_KEY", kPublicKey};
  std::string printed_;
};

TEST_F(SignedDownloadsTest, ForgedProductDataIsRefusedAndNotKept) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", root_.path()});
  {
    const ScopedEnv host("OSTREL_UPDATE_HOST", server.host().c_str());
    Prod_Data_Access genuine;
    EXPECT_TRUE(GetProductData(genuine)) << printed_;
  }
  std::string forged = ReadFile(root_ / "products_info.xml");
  forged.replace(forged.find("PE013MG"), 7, "PE013MX");
  root_.Write("products_info.xml", forged);
  const ScopedEnv host("OSTREL_UPDATE_HOST", server.host().c_str());
  Prod_Data_Access data;
  EXPECT_FALSE(GetProductData(data));
  EXPECT_NE(printed_.find("Product data download from server failed\nthe signature does not match " +
                          work_ / "fw_info.xml\n"),
            std::string::npos)
      << printed_;
  EXPECT_FALSE(fs::exists(work_ / "fw_info.xml"));
}

TEST_F(SignedDownloadsTest, AForgedOrUnsignedFirmwareImageIsNotKept) {
  root_.Write("fw_PE013MG_type_F1.bin", std::string(16384, '\x5A'));  // the old signature stays beside it
  fs::remove(root_ / "fw_PE013MG_type_C1.bin.sig");
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", root_.path()});
  const ScopedEnv host("OSTREL_UPDATE_HOST", server.host().c_str());
  Prod_Data_Access data;
  ASSERT_TRUE(GetProductData(data)) << printed_;
  data.SetCameraSN("00040078");
  ASSERT_TRUE(data.GetCurrentProductNode());
  testing::internal::CaptureStdout();
  data.SetFirmwarePrefix("F1");
  EXPECT_FALSE(data.DownloadFirmware(work_ / "f1.bin"));
  data.SetFirmwarePrefix("C1");
  EXPECT_FALSE(data.DownloadFirmware(work_ / "c1.bin"));
  data.SetFirmwarePrefix("X1");
  EXPECT_TRUE(data.DownloadFirmware(work_ / "x1.bin")) << "a genuine image comes through";
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Firmware download failed: the signature does not match " + work_ / "f1.bin"),
            std::string::npos)
      << printed;
  EXPECT_NE(
      printed.find("Firmware download failed: no signature at " + server.host() +
                   "/upd/get?action=getfile&file=fw_PE013MG_type_C1.bin.sig (the server answered HTTP 404)"),
      std::string::npos)
      << printed;
  EXPECT_FALSE(fs::exists(work_ / "f1.bin"));
  EXPECT_FALSE(fs::exists(work_ / "c1.bin"));
  EXPECT_EQ(ReadFile(work_ / "x1.bin"), ReadFile(root_ / "fw_PE013MG_type_X1.bin"));
}

TEST_F(SignedDownloadsTest, TheSoftwareListCountsOnlyWithItsSignature) {
  const auto load = [&](const std::vector<std::string>& server_arguments) {
    std::vector<std::string> arguments = {"--root", root_.path()};
    arguments.insert(arguments.end(), server_arguments.begin(), server_arguments.end());
    ServerProcess server(OSTREL_UPDATE_SERVER, arguments);
    const ScopedEnv host("OSTREL_UPDATE_HOST", server.host().c_str());
    SoftwareItemList list;
    list.SetWorkFolder(work_.path());
    testing::internal::CaptureStdout();
    const std::string thrown = testing_support::ThrownText([&] { list.LoadSoftwareData(); });
    printed_ = testing::internal::GetCapturedStdout();
    return thrown;
  };
  EXPECT_EQ(load({"--sign-key", kPrivateKey}), "(nothing thrown)") << printed_;
  EXPECT_EQ(load({}), "Error on download") << "served without a signature";
  EXPECT_NE(printed_.find("Software list download failed: no signature at "), std::string::npos) << printed_;
  EXPECT_FALSE(fs::exists(work_ / "sw_info.xml"));
}

TEST(UnsignedDownloadsTest, WithoutAKeyDownloadsAreTakenAsTheyComeAndThatIsSaid) {
  const ScopedEnv key("OSTREL_PUBLISHER_KEY", "/nonexistent/publisher_key.pem");
  EXPECT_FALSE(DownloadsAuthenticated());
  EXPECT_EQ(UnauthenticatedDownloadsText(),
            "Downloads are not authenticated: there is no publisher key at /nonexistent/publisher_key.pem");
  TempFolder folder;
  std::string why;
  EXPECT_TRUE(
      CheckDownloadSignature(folder.Write("a.bin", "a"), "http://127.0.0.1:1/a.sig", TransferProxy(), &why));
}

}  // namespace
}  // namespace ostrel
