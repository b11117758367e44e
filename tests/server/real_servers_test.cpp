// Downloads against real, packaged servers: nginx as a plant's mirror of the update server's files, and
// tinyproxy as an authenticating proxy. Both run in the foreground on free loopback ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "server/prod_data_access.h"
#include "server/software_items.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/real_servers.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/table_settings.h"
#include "support/temp_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::NginxServer;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempFolder;
using testing_support::TinyProxy;

// The demo's update files, with the lists' URLs naming `host`.
void CopyDemoServer(const TempFolder& root, const std::string& host) {
  for (const fs::directory_entry& entry : fs::directory_iterator(OSTREL_DEMO_DIR "/server")) {
    std::string content = ReadFile(entry.path().string());
    if (entry.path().extension() == ".xml") {
      // A plain web server hands out files unchanged, so the placeholder has to be replaced before
      // the lists are stored. Other files are copied byte for byte.
      content = std::regex_replace(content, std::regex("\\{\\{UPDATE_HOST\\}\\}"), host);
    }
    root.Write(entry.path().filename().string(), content);
  }
}

// Standard output captured for one scope, also when an assertion leaves it early.
class CapturedStdout {
 public:
  CapturedStdout() { testing::internal::CaptureStdout(); }
  ~CapturedStdout() {
    // Google Test allows one capture of standard output at a time, so one left open by a failed
    // assertion would break the next test that captures.
    if (!taken_) {
      testing::internal::GetCapturedStdout();
    }
  }
  // A copy would end the same capture a second time.
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  std::string Take() {
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

// Every line of a log that names `file`.
int LinesNaming(const std::string& log, const std::string& file) {
  // Counts occurrences, which equals the number of lines as long as a line names the file once.
  int lines = 0;
  for (std::size_t at = log.find(file); at != std::string::npos; at = log.find(file, at + 1)) {
    ++lines;
  }
  return lines;
}

TEST(NginxMirrorTest, ListsFirmwareAndPackageComeFromAPlainWebServer) {
  TempFolder root;
  TempFolder work;
  NginxServer nginx(root.path());
  ASSERT_TRUE(nginx.running()) << ReadFile(nginx.folder() / "error.log");
  CopyDemoServer(root, nginx.host());
  const ScopedEnv host("OSTREL_UPDATE_HOST", nginx.host().c_str());
  CapturedStdout captured;

  Prod_Data_Access data{testing_support::DownloadsFromEnvironment()};
  data.SetWorkFolder(work.path());
  ASSERT_TRUE(data.GetVersionDataFromServer());
  data.SetCameraSN("00040078");  // a PE013MG by its serial number key
  ASSERT_TRUE(data.GetCurrentProductNode());
  EXPECT_EQ(data.product_name(), "PE013MG");
  data.SetFirmwarePrefix("F1");
  ASSERT_TRUE(data.DownloadFirmware(work / "f1.bin"));
  EXPECT_EQ(ReadFile(work / "f1.bin"), ReadFile(root / "fw_PE013MG_type_F1.bin"));
  data.SetFirmwarePrefix("F2");
  EXPECT_FALSE(data.DownloadFirmware(work / "f2.bin")) << "nginx has no such file";

  SoftwareItemList list{testing_support::DownloadsFromEnvironment()};
  list.SetWorkFolder(work.path());
  ASSERT_TRUE(list.LoadSoftwareData());
  Software_Item* package = list.FindItem("velmora_linux_sp");
  ASSERT_NE(package, nullptr);
  ASSERT_TRUE(package->Download((work / "package.run").c_str()));
  EXPECT_EQ(ReadFile(work / "package.run"), ReadFile(root / "velmora_linux_sp_4.20.02.run"));
  const std::string printed = captured.Take();
  EXPECT_NE(printed.find("Firmware download failed: the server answered HTTP 404\n"), std::string::npos)
      << printed;

  const std::string log = nginx.AccessLog(5);
  for (const char* file :
       {"products_info.xml", "fw_PE013MG_type_F1.bin", "software_info.xml", "velmora_linux_sp_4.20.02.run"}) {
    EXPECT_EQ(LinesNaming(log, file), 1) << file << "\n" << log;
  }
  EXPECT_NE(log.find("fw_PE013MG_type_F2.bin"), std::string::npos);
  EXPECT_NE(log.find("\" 404 "), std::string::npos) << log;
}

// The whole program, unattended, against the mirror: the scan cycle's data and a forced firmware update of
// the demo's first camera come from nginx.
TEST(NginxMirrorTest, ForcedFirmwareUpdateOfTheProgramFromTheMirror) {
  TempFolder root;
  TempFolder work;
  NginxServer nginx(root.path());
  ASSERT_TRUE(nginx.running());
  CopyDemoServer(root, nginx.host());
  testing_support::LayOutProgramFolder(work.path(), true);
  std::string scenario = ReadFile(OSTREL_DEMO_DIR "/scenario.xml");
  scenario = std::regex_replace(scenario, std::regex("<update_server root=\"server\"/>"), "");
  work.Write("scenario.xml", scenario);
  const testing_support::ProgramResult run =
      testing_support::RunUnattended(work.path(), nginx.host(), {"-fw-prog-force", "FPGA1"});
  EXPECT_EQ(run.exit_code, 0) << run.printed;
  const std::string log = nginx.AccessLog(2);
  EXPECT_GE(LinesNaming(log, "products_info.xml"), 1) << log;
  EXPECT_EQ(LinesNaming(log, "_type_F1.bin"), 1) << log;
  EXPECT_TRUE(fs::exists(work / "ostrel_report.xml"));
}

// Any HTTP client can use the update server: curl resumes a cut-off copy with a Range request and gets the
// rest, byte for byte.
TEST(UpdateServerClientsTest, CurlResumesACutOffDownload) {
  TempFolder root;
  TempFolder work;
  std::string image(3'000'000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) {
    // Multiplies first, then shifts, and keeps the low byte: positions 0, 1, 2 and 3 give 0, 16,
    // 32 and 49. The pattern repeats only every 2048 bytes, and the cut below does not fall on
    // such a boundary, so data continued from the wrong offset would show.
    image[i] = static_cast<char>(i * 131 >> 3);
  }
  root.Write("big.bin", image);
  // The first 1,234,567 of 3,000,000 bytes are there already, which leaves 1,765,433 for the
  // server to send.
  work.Write("copy.bin", image.substr(0, 1'234'567));
  testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", root.path()});
  // With -C - curl takes the offset from the size of the existing copy.bin, which must therefore
  // be in the working folder beforehand. The -f option turns an HTTP error into a failing exit
  // code instead of saving the error page.
  const testing_support::ProgramResult run =
      testing_support::RunProgram("/usr/bin/curl",
                                  {"-sS", "-f", "-C", "-", "-o", "copy.bin",
                                   "http://" + server.host() + "/upd/get?action=getfile&file=big.bin"},
                                  {}, work.path(), 60);
  EXPECT_EQ(run.exit_code, 0) << run.printed;
  // Compared as a plain bool, because EXPECT_EQ would print both three-megabyte strings on a
  // mismatch.
  EXPECT_TRUE(ReadFile(work / "copy.bin") == image);
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Status 206 shows that only the requested part was sent; a 200 would mean the whole file.
  EXPECT_EQ(requests[0], "GET /upd/get?action=getfile&file=big.bin 206");
}

TEST(AuthenticatingProxyTest, EveryTransferGoesThroughItAndThePasswordStaysInMemory) {
  const std::string password = "Pr0xy-s3cret-71";
  TinyProxy proxy("plant", password);
  ASSERT_TRUE(proxy.running()) << ReadFile(proxy.folder() / "stderr.log");
  TempFolder root;
  TempFolder work;
  testing_support::ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", OSTREL_DEMO_DIR "/server"});
  const ScopedEnv host("OSTREL_UPDATE_HOST", server.host().c_str());
  const ScopedEnv no_exceptions("no_proxy", nullptr);
  const ScopedEnv no_exceptions_upper("NO_PROXY", nullptr);
  CapturedStdout captured;

  Prod_Data_Access data{testing_support::DownloadsFromEnvironment()};
  data.SetWorkFolder(work.path());
  data.SetProxy(proxy.host().c_str(), "plant", password.c_str());
  EXPECT_TRUE(data.GetVersionDataFromServer());
  SoftwareItemList list{testing_support::DownloadsFromEnvironment()};
  list.SetWorkFolder(work.path());
  list.SetProxy(proxy.host().c_str(), "plant", password.c_str());
  ASSERT_TRUE(list.LoadSoftwareData());
  ASSERT_TRUE(list.FindItem("velmora_linux_sp")->Download((work / "package.run").c_str()));

  Prod_Data_Access refused{testing_support::DownloadsFromEnvironment()};
  refused.SetWorkFolder(work.path());
  refused.SetProxy(proxy.host().c_str(), "plant", "wrong");
  refused.GetVersionDataFromServer();  // the proxy's error page comes, and will not parse
  const std::string printed = captured.Take();
  EXPECT_NE(printed.find("the proxy or the server refused the login (HTTP 401)\n"), std::string::npos)
      << printed;

  // Three transfers reached the server, each through the proxy; none of them bypassed it.
  const std::vector<std::string> requests = server.Requests();
  EXPECT_EQ(requests.size(), 3u);
  const std::string log = proxy.Log();
  for (const char* file : {"products_info.xml", "software_info.xml", "velmora_linux_sp_4.20.02.run"}) {
    EXPECT_GE(LinesNaming(log, file), 1) << file << "\n" << log;
  }
  EXPECT_EQ(printed.find(password), std::string::npos);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(work.path())) {
    EXPECT_EQ(ReadFile(entry.path().string()).find(password), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace ostrel
