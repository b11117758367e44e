#include "server/http_transfer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/server_process.h"
#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

using testing_support::ReadFile;
using testing_support::ServerProcess;
using testing_support::TempFolder;

class HttpTransferTest : public testing::Test {
 protected:
  HttpTransferTest() {
    for (int i = 0; i < 300000; ++i) {
      image_ += static_cast<char>(i * 31 & 0xFF);
    }
    content_.Write("fw_PE013MG_type_C1.bin", image_);
  }

  std::string Url(const ServerProcess& server) const {
    return server.host() + "/upd/get?action=getfile&file=fw_PE013MG_type_C1.bin";
  }

  std::string image_;
  TempFolder content_;
  TempFolder target_;
};

TEST_F(HttpTransferTest, BlockingAndSteppedTransfersCopyTheFile) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path()});
  {
    HTTP_Worker_Proxy worker;
    worker.SetURL(Url(server).c_str());
    worker.SetURL(nullptr);  // ignored
    worker.SetTargetFile(target_ / "blocking.bin");
    EXPECT_TRUE(worker.Download());
    EXPECT_EQ(worker.state(), HTTP_Worker_Proxy::kFinished);
    EXPECT_TRUE(worker.Succeeded());
    EXPECT_FLOAT_EQ(worker.GetProgress(), 100.0f);
  }
  EXPECT_TRUE(ReadFile(target_ / "blocking.bin") == image_);

  HTTP_Downloader stepped;
  stepped.SetURL(Url(server).c_str());
  stepped.SetTargetFile(target_ / "stepped.bin");
  stepped.Start();
  EXPECT_EQ(stepped.state(), HTTP_Worker_Proxy::kReady);
  while (!stepped.Step(10)) {
    EXPECT_LE(stepped.GetProgress(), 100.0f);
  }
  EXPECT_TRUE(stepped.IsFinishedOK());
  EXPECT_TRUE(stepped.Step(10)) << "a step after the end does nothing";
  EXPECT_TRUE(ReadFile(target_ / "stepped.bin") == image_);
}

TEST_F(HttpTransferTest, BadTargetsAndTheBaseClassStart) {
  HTTP_Worker_Proxy no_target;
  EXPECT_EQ(testing_support::ThrownText([&] { no_target.Download(); }), "File store name is empty");
  HTTP_Worker_Proxy no_folder;
  no_folder.SetTargetFile(target_ / "missing/x.bin");
  EXPECT_EQ(testing_support::ThrownText([&] { no_folder.Download(); }),
            "Error creating target file: " + (target_ / "missing/x.bin") + "\n");
  HTTP_Worker_Proxy base;
  EXPECT_EQ(testing_support::ThrownText([&] { base.Start(); }), "HTTP_Worker::Start can not be used");
}

// A transfer that does not come through leaves the file it was to replace as it was: no empty file in
// place of a good one, and nothing half written beside it.
TEST_F(HttpTransferTest, UnreachableHostLeavesTheOldFile) {
  std::ofstream(target_ / "a.bin") << "good";
  HTTP_Worker_Proxy blocking;
  blocking.SetURL("127.0.0.1:1/upd/get?action=getfile&file=x");
  blocking.SetTargetFile(target_ / "a.bin");
  EXPECT_FALSE(blocking.Download());
  EXPECT_EQ(ReadFile(target_ / "a.bin"), "good");

  HTTP_Downloader stepped;
  stepped.SetURL("127.0.0.1:1/upd/get?action=getfile&file=x");
  stepped.SetTargetFile(target_ / "b.bin");
  stepped.Start();
  while (!stepped.Step(10)) {
  }
  EXPECT_TRUE(stepped.IsFinishedOK()) << "the library reports the refusal only through the finished transfer";
  EXPECT_FALSE(stepped.Succeeded());
  EXPECT_FALSE(fs::exists(target_ / "b.bin"));
  EXPECT_FALSE(fs::exists(target_ / "a.bin.part"));
  EXPECT_FALSE(fs::exists(target_ / "b.bin.part"));
}

// An error page comes through and replaces the file (it then fails as what it is); a body cut short does
// not, and the old file stays.
TEST_F(HttpTransferTest, ErrorPagesReplaceTheFileCutBodiesDoNot) {
  for (const char* fault : {"error-page", "truncate"}) {
    std::ofstream(target_ / "page.bin") << "good";
    ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", fault});
    HTTP_Worker_Proxy worker;
    worker.SetURL(Url(server).c_str());
    worker.SetTargetFile(target_ / "page.bin");
    EXPECT_TRUE(worker.Download()) << fault << ": data was received";
    EXPECT_FALSE(worker.Succeeded()) << fault;
    const std::string kept = ReadFile(target_ / "page.bin");
    EXPECT_EQ(kept == "good", std::string(fault) == "truncate") << fault << ": " << kept.substr(0, 40);
    EXPECT_FALSE(fs::exists(target_ / "page.bin.part")) << fault;
  }
}

TEST_F(HttpTransferTest, WithoutLengthTheProgressStaysAtZero) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "no-length"});
  HTTP_Downloader worker;
  worker.SetURL(Url(server).c_str());
  worker.SetTargetFile(target_ / "nolength.bin");
  worker.Start();
  float highest = 0;
  while (!worker.Step(1)) {
    highest = std::max(highest, worker.GetProgress());
  }
  EXPECT_EQ(highest, 0.0f);
  EXPECT_EQ(worker.GetProgress(), 0.0f);
  EXPECT_TRUE(worker.Succeeded());
  EXPECT_TRUE(ReadFile(target_ / "nolength.bin") == image_);
}

// Sets an environment variable (or unsets it, for nullptr) for one scope and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(HttpTransferTest, EmptyProxyTextsAreNotHandedToTheLibrary) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path()});
  const ScopedEnv no_exceptions("no_proxy", nullptr);
  const ScopedEnv no_exceptions_upper("NO_PROXY", nullptr);
  const auto download = [&](const char* environment_proxy) {
    const ScopedEnv proxy("http_proxy", environment_proxy);
    HTTP_Worker_Proxy worker;
    worker.SetProxy("");
    worker.SetProxyUserName("");
    worker.SetProxyPassword("");
    worker.SetURL(Url(server).c_str());
    worker.SetTargetFile(target_ / "proxied.bin");
    return worker.Download();
  };
  // The same transfer succeeds without the environment's proxy; with an unreachable one it fails, so the
  // library took that proxy: an empty proxy text handed to it would have bypassed it.
  EXPECT_TRUE(download(nullptr));
  EXPECT_FALSE(download("http://127.0.0.1:1"));
}

TEST(UpdateServerUrlTest, BaseUrlAndEscapedValues) {
  setenv("OSTREL_UPDATE_HOST", "127.0.0.1:8080", 1);
  EXPECT_EQ(UpdateServerBaseUrl(), "127.0.0.1:8080/upd/get?action=getfile&");
  unsetenv("OSTREL_UPDATE_HOST");
  EXPECT_EQ(UpdateServerBaseUrl(), "update.velmora.com/upd/get?action=getfile&");
  EXPECT_EQ(EscapeQueryValue("PE013MG"), "PE013MG");
  EXPECT_EQ(EscapeQueryValue("A&sn=1/../x y"), "A%26sn%3D1%2F..%2Fx%20y");
}

}  // namespace
}  // namespace ostrel
