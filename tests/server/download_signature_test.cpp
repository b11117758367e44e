// Whoever controls the plain-HTTP update server, or the way to it, must not get an image programmed or a
// list believed: with the publisher's key present, the product data, the software list and firmware images
// count only with their publisher's signature.
#include "server/download_signature.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "server/prod_data_access.h"
#include "server/software_items.h"
#include "sim/image_builder.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/table_settings.h"
#include "support/temp_folder.h"
#include "util/error.h"
#include "util/firmware_statement.h"
#include "util/unique_fd.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::ServerProcess;
using testing_support::TempFolder;

constexpr const char* kPublicKey = OSTREL_DEMO_DIR "/publisher_key.pem";
constexpr const char* kPrivateKey = OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem";

// Gives each test its own copy of the demo server's folder, so a case can alter or remove files
// without touching the shared demo data. root_ is what the server serves and work_ is where
// downloads land.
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
    // The capture spans only the download and ends before this returns. GoogleTest allows one
    // stdout capture at a time, so a test that captures output itself must begin after this call.
    testing::internal::CaptureStdout();
    const bool got = data.GetVersionDataFromServer();
    printed_ = testing::internal::GetCapturedStdout();
    return got;
  }

  TempFolder root_;
  TempFolder work_;
  // As a member it is set before a test body runs, which matters because the tests build their
  // download settings with DownloadsFromEnvironment().
  const ScopedEnv key_{"OSTREL_PUBLISHER_KEY", kPublicKey};
  std::string printed_;
};

// The genuine run comes first as a control: it shows that the server, key and folder work, so the
// later refusal can be put down to the changed file. Both runs share work_, so the last check also
// rules out a copy left over from the first.
TEST_F(SignedDownloadsTest, ForgedProductDataIsRefusedAndNotKept) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", root_.path()});
  {
    const ScopedEnv host("OSTREL_UPDATE_HOST", server.host().c_str());
    Prod_Data_Access genuine{testing_support::DownloadsFromEnvironment()};
    EXPECT_TRUE(GetProductData(genuine)) << printed_;
  }
  // Swaps seven characters for seven, which leaves the XML well formed, and signs nothing anew, so
  // only the signature check can object. If the model name were missing from the demo data,
  // replace would throw out_of_range rather than let the test pass on unchanged data.
  std::string forged = ReadFile(root_ / "products_info.xml");
  forged.replace(forged.find("PE013MG"), 7, "PE013MX");
  root_.Write("products_info.xml", forged);
  const ScopedEnv host("OSTREL_UPDATE_HOST", server.host().c_str());
  Prod_Data_Access data{testing_support::DownloadsFromEnvironment()};
  EXPECT_FALSE(GetProductData(data));
  EXPECT_NE(printed_.find("Product data download from server failed\nthe signature does not match " +
                          work_ / "fw_info.xml\n"),
            std::string::npos)
      << printed_;
  EXPECT_FALSE(fs::exists(work_ / "fw_info.xml"));
}

// The publisher signs what an image is for (its file name, the version the product data offers and its
// SHA-256): a genuinely signed image of another model, kind or version is refused like a forged one.
struct ImageCase {
  const char* name;
  std::function<void(TempFolder& root)> serve;  // how the server's folder differs from the demo's
  const char* failure;                          // the reason given; nullptr: the image comes through
  // Has a default so that cases without a server fault can leave out the fourth initializer.
  std::vector<std::string> fault = {};          // the server's fault options
};

class ImageBindingTest : public SignedDownloadsTest, public testing::WithParamInterface<ImageCase> {};

TEST_P(ImageBindingTest, OnlyTheOfferedImageOfThisModelAndKindComesThrough) {
  // The folder is altered before the server starts and before the product data is fetched, so the
  // whole run sees one consistent state.
  GetParam().serve(root_);
  std::vector<std::string> arguments = {"--root", root_.path()};
  arguments.insert(arguments.end(), GetParam().fault.begin(), GetParam().fault.end());
  ServerProcess server(OSTREL_UPDATE_SERVER, arguments);
  const ScopedEnv host("OSTREL_UPDATE_HOST", server.host().c_str());
  Prod_Data_Access data{testing_support::DownloadsFromEnvironment()};
  ASSERT_TRUE(GetProductData(data)) << printed_;
  // The serial number has to be set before the product node is looked up. The prefix and
  // description then pick the firmware: here the file is fw_PE013MG_type_F1.bin, and a refusal
  // names it as "PE013MG FPGA firmware 1.18".
  data.SetCameraSN("00040078");
  ASSERT_TRUE(data.GetCurrentProductNode());
  data.SetFirmwarePrefix("F1");
  data.SetFirmwareDescription("FPGA firmware");
  testing::internal::CaptureStdout();
  const bool got = data.DownloadFirmware(work_ / "f1.bin");
  const std::string printed = testing::internal::GetCapturedStdout();
  if (GetParam().failure == nullptr) {
    EXPECT_TRUE(got) << printed;
    EXPECT_EQ(ReadFile(work_ / "f1.bin"), ReadFile(root_ / "fw_PE013MG_type_F1.bin"));
    return;
  }
  EXPECT_FALSE(got);
  // A find result of 0 means the failure text starts with the expected reason. That lets a case
  // give just "no signature at " and leave open the address that follows.
  EXPECT_EQ(data.download_failure().find(GetParam().failure), 0u) << data.download_failure();
  EXPECT_NE(printed.find(std::string("Firmware download failed: ") + GetParam().failure), std::string::npos)
      << printed;
  EXPECT_FALSE(fs::exists(work_ / "f1.bin")) << "nothing is kept";
  EXPECT_FALSE(fs::exists(work_ / "f1.bin.sig"));
}

// Serves another of the demo's images and its genuine signature under the PE013MG's FPGA image's name.
void ServeAs(TempFolder& root, const std::string& image) {
  // Image and signature are copied together, so the signature still fits the bytes and a refusal
  // must come from what the signed statement says the image is for. Both targets exist already,
  // and copy_file would fail on them without overwrite_existing.
  for (const std::string suffix : {"", ".sig"}) {
    fs::copy_file(root / (image + suffix), root / ("fw_PE013MG_type_F1.bin" + suffix),
                  fs::copy_options::overwrite_existing);
  }
}

// Expected wherever a signature file is served but does not cover the offered name, version and
// bytes: another model, another kind, an older release and changed bytes.
constexpr const char* kNotOffered =
    "the image is not the one the product data offers for PE013MG FPGA firmware 1.18";

// Genuine is the control, and the other cases each break one link between the offer and the image.
// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageBindingTest,
    testing::Values(
        ImageCase{"Genuine", [](TempFolder&) {}, nullptr},
        ImageCase{"AnotherModelsImage", [](TempFolder& root) { ServeAs(root, "fw_PH025C_type_F1.bin"); },
                  kNotOffered},
        ImageCase{"AnotherKindsImage", [](TempFolder& root) { ServeAs(root, "fw_PE013MG_type_C1.bin"); },
                  kNotOffered},
        ImageCase{"AnOlderSignedImage",
                  [](TempFolder& root) {
                    // A genuine earlier release: its image signed for 1.10, while the product data
                    // offers 1.18.
                    const std::vector<std::uint8_t> image =
                        sim::MakeProtectedImage(sim::MakeStampedImage(16384, 0x010A, false));
                    const std::string path =
                        root.Write("fw_PE013MG_type_F1.bin", std::string(image.begin(), image.end()));
                    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
                    // The statement carries the hash of exactly the bytes served and the right
                    // file name. Its version, 1.10 against the offered 1.18, is what makes the
                    // image unacceptable.
                    const std::string statement =
                        root.Write("statement.txt",
                                   FirmwareStatement("fw_PE013MG_type_F1.bin", "1.10", *Sha256Hex(fd.get())));
                    // Replaces the demo's signature with one made by the publisher's private key,
                    // so it is a real signature over an outdated statement. The openssl program
                    // must be on the path; a non-zero exit fails the test.
                    ASSERT_EQ(std::system(("openssl dgst -sha256 -sign " + std::string(kPrivateKey) +
                                           " -out " + path + ".sig " + statement)
                                              .c_str()),
                              0);
                  },
                  kNotOffered},
        ImageCase{"ChangedBytes",
                  [](TempFolder& root) { root.Write("fw_PE013MG_type_F1.bin", std::string(16384, '\x5A')); },
                  kNotOffered},
        ImageCase{"NoSignature", [](TempFolder& root) { fs::remove(root / "fw_PE013MG_type_F1.bin.sig"); },
                  "no signature at "},
        ImageCase{"APartForTheWhole",
                  [](TempFolder&) {},
                  "the server answered a request for the whole file with a part of it (HTTP 206)",
                  {"--fault", "partial", "--fault-file", "fw_PE013MG_type_F1.bin"}}),
    [](const testing::TestParamInfo<ImageCase>& param) { return param.param.name; });

TEST_F(SignedDownloadsTest, TheSoftwareListCountsOnlyWithItsSignature) {
  // Each call starts a fresh server with its own arguments but keeps using the same work_, so a
  // list kept from an earlier load would still be there for the later checks to find.
  const auto load = [&](const std::vector<std::string>& server_arguments) {
    std::vector<std::string> arguments = {"--root", root_.path()};
    arguments.insert(arguments.end(), server_arguments.begin(), server_arguments.end());
    ServerProcess server(OSTREL_UPDATE_SERVER, arguments);
    const ScopedEnv host("OSTREL_UPDATE_HOST", server.host().c_str());
    SoftwareItemList list{testing_support::DownloadsFromEnvironment()};
    list.SetWorkFolder(work_.path());
    testing::internal::CaptureStdout();
    // ThrownText turns an exception into its text, so the stdout capture is ended on the failing
    // paths as well and the next call can start a new one.
    const std::string thrown = testing_support::ThrownText([&] { list.LoadSoftwareData(); });
    printed_ = testing::internal::GetCapturedStdout();
    return thrown;
  };
  EXPECT_EQ(load({"--sign-key", kPrivateKey}), "(nothing thrown)") << printed_;
  EXPECT_EQ(load({}), "Error on download") << "served without a signature";
  EXPECT_NE(printed_.find("Software list download failed: no signature at "), std::string::npos) << printed_;
  EXPECT_FALSE(fs::exists(work_ / "sw_info.xml"));
  // A list sent with an error status is no list, signed or not: it is neither asked a signature for nor kept.
  EXPECT_EQ(load({"--sign-key", kPrivateKey, "--fault", "status-500", "--fault-file", "software_info.xml"}),
            "GetCurrentProductNode can not parse product info file")
      << "as when the server cannot be reached";
  EXPECT_NE(printed_.find("Software list download failed: the server answered HTTP 500"), std::string::npos)
      << printed_;
  // Finding no "sig" anywhere in the output shows the order of the checks: the HTTP status is
  // judged first, and a bad one ends the download before a signature comes up.
  EXPECT_EQ(printed_.find("sig"), std::string::npos) << printed_;
  EXPECT_FALSE(fs::exists(work_ / "sw_info.xml"));
}

// Uses plain TEST rather than the fixture, which would have set a usable publisher key.
TEST(UnsignedDownloadsTest, WithoutAKeyDownloadsAreTakenAsTheyComeAndThatIsSaid) {
  const ScopedEnv key("OSTREL_PUBLISHER_KEY", "/nonexistent/publisher_key.pem");
  EXPECT_FALSE(DownloadsAuthenticated(testing_support::DownloadsFromEnvironment()));
  EXPECT_EQ(UnauthenticatedDownloadsText(testing_support::DownloadsFromEnvironment()),
            "Downloads are not authenticated: there is no publisher key at /nonexistent/publisher_key.pem");
  TempFolder folder;
  std::string why;
  // The signature address is on port 1, where no server is started, so a true result means that
  // the check passed without needing a signature.
  EXPECT_TRUE(CheckDownloadSignature(folder.Write("a.bin", "a"), "a.bin", "http://127.0.0.1:1/a.sig",
                                     TransferProxy(), testing_support::DownloadsFromEnvironment(), &why));
}

}  // namespace
}  // namespace ostrel
