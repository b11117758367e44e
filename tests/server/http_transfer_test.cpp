/*
 * Drives the blocking HTTP_Worker_Proxy and the stepped HTTP_Downloader against local servers and
 * checks both the reported outcome and the file left on disk. A ServerProcess serves the fixture's
 * image, optionally with a fault, while a HostileServer plays peers that stay silent, drop
 * connections, never finish or refuse ranges. A transfer gets its URL, target and limits first;
 * then either Download() runs it to the end, or Start() is followed by Step() until that returns
 * true. Several tests first put "good" at the target, so an untouched file can be told from a
 * replaced one.
 */
#include "server/http_transfer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/hostile_server.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/table_settings.h"
#include "support/temp_folder.h"
#include "util/error.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

using testing_support::HostileServer;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::ServerProcess;
using testing_support::TempFolder;

class HttpTransferTest : public testing::Test {
 protected:
  HttpTransferTest() {
    // The multiplication binds before the mask, so the bytes run 0, 31, 62 and so on; at i = 9 the
    // product 279 becomes 23. Since 31 is odd, all 256 byte values occur, NUL included, before the
    // pattern repeats. Data lost or shifted by anything but a multiple of 256 therefore shows up
    // in a comparison.
    for (int i = 0; i < 300000; ++i) {
      image_ += static_cast<char>(i * 31 & 0xFF);
    }
    content_.Write("fw_PE013MG_type_C1.bin", image_);
  }

  // The file parameter must stay the same as the name the constructor writes into content_, or the
  // server has nothing to send.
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
    HTTP_Worker_Proxy worker{testing_support::DownloadsFromEnvironment()};
    worker.SetURL(Url(server).c_str());
    // Comes after the real URL on purpose: if null cleared it, the download below would fail.
    worker.SetURL(nullptr);  // ignored
    worker.SetTargetFile(target_ / "blocking.bin");
    EXPECT_TRUE(worker.Download());
    EXPECT_EQ(worker.state(), HTTP_Worker_Proxy::kFinished);
    EXPECT_TRUE(worker.Succeeded());
    EXPECT_FLOAT_EQ(worker.GetProgress(), 100.0f);
  }
  // Compared with == inside EXPECT_TRUE, so a mismatch does not print 300000 bytes of binary data
  // twice.
  EXPECT_TRUE(ReadFile(target_ / "blocking.bin") == image_);

  HTTP_Downloader stepped{testing_support::DownloadsFromEnvironment()};
  stepped.SetURL(Url(server).c_str());
  stepped.SetTargetFile(target_ / "stepped.bin");
  stepped.Start();
  // Start() only prepares the transfer. The state is still kReady here, and the data moves in the
  // Step() calls that follow.
  EXPECT_EQ(stepped.state(), HTTP_Worker_Proxy::kReady);
  while (!stepped.Step(10)) {
    EXPECT_LE(stepped.GetProgress(), 100.0f);
  }
  EXPECT_TRUE(stepped.IsFinishedOK());
  EXPECT_TRUE(stepped.Step(10)) << "a step after the end does nothing";
  EXPECT_TRUE(ReadFile(target_ / "stepped.bin") == image_);
}

// Mistakes in the setup are thrown, unlike transfer failures, which Download() returns as false.
// The first worker has neither URL nor target, and its text shows that the target is checked
// first. The second would find no server on port 1, yet it fails over the missing folder, so the
// target is opened before any connection counts.
TEST_F(HttpTransferTest, BadTargetsAndTheBaseClassStart) {
  HTTP_Worker_Proxy no_target{testing_support::DownloadsFromEnvironment()};
  EXPECT_EQ(testing_support::ThrownText([&] { no_target.Download(); }), "File store name is empty");
  HTTP_Worker_Proxy no_folder{testing_support::DownloadsFromEnvironment()};
  no_folder.SetURL("http://127.0.0.1:1/x");
  no_folder.SetTargetFile(target_ / "missing/x.bin");
  EXPECT_EQ(testing_support::ThrownText([&] { no_folder.Download(); }),
            "Error creating target file: " + (target_ / "missing/x.bin") + "\n");
  HTTP_Worker_Proxy base{testing_support::DownloadsFromEnvironment()};
  EXPECT_EQ(testing_support::ThrownText([&] { base.Start(); }), "HTTP_Worker::Start can not be used");
}

// A transfer that does not come through leaves the file it was to replace as it was: no empty file in
// place of a good one, and nothing half written beside it.
TEST_F(HttpTransferTest, UnreachableHostLeavesTheOldFile) {
  std::ofstream(target_ / "a.bin") << "good";
  HTTP_Worker_Proxy blocking{testing_support::DownloadsFromEnvironment()};
  blocking.SetURL("127.0.0.1:1/upd/get?action=getfile&file=x");
  blocking.SetTargetFile(target_ / "a.bin");
  EXPECT_FALSE(blocking.Download());
  EXPECT_EQ(ReadFile(target_ / "a.bin"), "good");

  HTTP_Downloader stepped{testing_support::DownloadsFromEnvironment()};
  stepped.SetURL("127.0.0.1:1/upd/get?action=getfile&file=x");
  stepped.SetTargetFile(target_ / "b.bin");
  stepped.Start();
  while (!stepped.Step(10)) {
  }
  // A caller must not take IsFinishedOK() for success: here it is true although nothing arrived,
  // and only Succeeded() tells the difference.
  EXPECT_TRUE(stepped.IsFinishedOK()) << "the library reports the refusal only through the finished transfer";
  EXPECT_FALSE(stepped.Succeeded());
  EXPECT_FALSE(fs::exists(target_ / "b.bin"));
  EXPECT_FALSE(fs::exists(target_ / "a.bin.part"));
  EXPECT_FALSE(fs::exists(target_ / "b.bin.part"));
}

// An error page comes through and replaces the file (it then fails as what it is); a body cut short does
// not, and the old file stays.
TEST_F(HttpTransferTest, ErrorPagesReplaceTheFileCutBodiesDoNot) {
  // The two faults separate the two results. For error-page Download() is true, Succeeded() is
  // false and the page replaces "good"; for truncate both are false and "good" stays. Download()
  // thus tells whether a whole body came, and Succeeded() whether it was the file asked for.
  for (const char* fault : {"error-page", "truncate"}) {
    std::ofstream(target_ / "page.bin") << "good";
    ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", fault});
    HTTP_Worker_Proxy worker{testing_support::DownloadsFromEnvironment()};
    worker.SetURL(Url(server).c_str());
    worker.SetTargetFile(target_ / "page.bin");
    EXPECT_EQ(worker.Download(), std::string(fault) == "error-page") << fault << ": only a whole body counts";
    EXPECT_FALSE(worker.Succeeded()) << fault;
    const std::string kept = ReadFile(target_ / "page.bin");
    EXPECT_EQ(kept == "good", std::string(fault) == "truncate") << fault << ": " << kept.substr(0, 40);
    EXPECT_FALSE(fs::exists(target_ / "page.bin.part")) << fault;
  }
}

TEST_F(HttpTransferTest, WithoutLengthTheProgressStaysAtZero) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "no-length"});
  HTTP_Downloader worker{testing_support::DownloadsFromEnvironment()};
  worker.SetURL(Url(server).c_str());
  worker.SetTargetFile(target_ / "nolength.bin");
  worker.Start();
  // Keeps the peak of all steps, because a value that rose and fell back would escape the check
  // after the loop. Progress still reads 0 after a successful end, so it cannot serve as a test
  // for completion.
  float highest = 0;
  while (!worker.Step(1)) {
    highest = std::max(highest, worker.GetProgress());
  }
  EXPECT_EQ(highest, 0.0f);
  EXPECT_EQ(worker.GetProgress(), 0.0f);
  EXPECT_TRUE(worker.Succeeded());
  EXPECT_TRUE(ReadFile(target_ / "nolength.bin") == image_);
}

TEST_F(HttpTransferTest, EmptyProxyTextsAreNotHandedToTheLibrary) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path()});
  const ScopedEnv no_exceptions("no_proxy", nullptr);
  const ScopedEnv no_exceptions_upper("NO_PROXY", nullptr);
  const auto download = [&](const char* environment_proxy) {
    const ScopedEnv proxy("http_proxy", environment_proxy);
    HTTP_Worker_Proxy worker{testing_support::DownloadsFromEnvironment()};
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

// A server that never answers, a network that drops the connection attempt and a body without end all end
// the transfer within its bounds, say why, and leave nothing behind.
struct HostileCase {
  const char* name;
  HostileServer::Mode mode;
  // Set to a real cap only for the endless body; the other two cases end on a timeout and pass 0.
  std::uint64_t max_bytes;
  const char* reason;  // with %s for the host
};

class HostileServerTest : public HttpTransferTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileServerTest, EndsWithItsReasonAndLeavesNothing) {
  const HostileCase& c = GetParam();
  // Both limits must be in the environment before the worker is built from
  // DownloadsFromEnvironment(). One second keeps the cases quick and is also the figure in the
  // expected "no data for 1 s".
  const ScopedEnv connect("OSTREL_CONNECT_TIMEOUT", "1");
  const ScopedEnv stall("OSTREL_STALL_TIMEOUT", "1");
  HostileServer server(c.mode);
  std::ofstream(target_ / "kept.bin") << "good";
  HTTP_Downloader worker{testing_support::DownloadsFromEnvironment()};
  worker.SetURL((server.host() + "/upd/get?action=getfile&file=x").c_str());
  worker.SetTargetFile(target_ / "kept.bin");
  worker.SetMaxBytes(c.max_bytes);
  worker.Start();
  while (!worker.Step(10)) {
  }
  EXPECT_FALSE(worker.Succeeded());
  // Compared as a whole and without substitution, so the table must hold the complete text: the
  // cap 1 << 20 has to appear there as 1048576.
  EXPECT_EQ(worker.FailureReason(), c.reason);
  EXPECT_EQ(worker.attempts(), 1) << "nothing of a good answer came: nothing to resume";
  EXPECT_EQ(ReadFile(target_ / "kept.bin"), "good");
  EXPECT_FALSE(fs::exists(target_ / "kept.bin.part"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileServerTest,
                         testing::Values(HostileCase{"Silent", HostileServer::kSilent, 0, "no data for 1 s"},
                                         HostileCase{"DroppedSyn", HostileServer::kDropSyn, 0,
                                                     "timed out connecting to 127.0.0.1"},
                                         HostileCase{"EndlessBody", HostileServer::kEndless, 1 << 20,
                                                     "the file is larger than 1048576 bytes"}),
                         [](const testing::TestParamInfo<HostileCase>& param) { return param.param.name; });

TEST_F(HttpTransferTest, OnlyWebUrlsAreFetched) {
  // Each scheme is refused with an exception before the target or its .part file is created, so a
  // local file such as the first one is never copied.
  for (const std::string url : {"file:///etc/passwd", "gopher://127.0.0.1:70/1", "dict://127.0.0.1/d"}) {
    HTTP_Worker_Proxy worker{testing_support::DownloadsFromEnvironment()};
    worker.SetURL(url.c_str());
    worker.SetTargetFile(target_ / "local.bin");
    EXPECT_EQ(testing_support::ThrownText([&] { worker.Download(); }),
              "Refused to download " + url + ": only http and https are allowed");
    EXPECT_FALSE(fs::exists(target_ / "local.bin")) << url;
    EXPECT_FALSE(fs::exists(target_ / "local.bin.part")) << url;
  }
}

// The image is 300000 bytes against a cap of 1000, and this server announces the length, so the
// transfer can be ended from the header alone. The endless body above covers the cap being reached
// while data arrives.
TEST_F(HttpTransferTest, AnnouncedSizeOverTheCapIsRefusedBeforeAnythingIsWritten) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path()});
  HTTP_Worker_Proxy worker{testing_support::DownloadsFromEnvironment()};
  worker.SetURL(Url(server).c_str());
  worker.SetTargetFile(target_ / "capped.bin");
  worker.SetMaxBytes(1000);
  EXPECT_FALSE(worker.Download());
  EXPECT_EQ(worker.FailureReason(), "the file is larger than 1000 bytes");
  EXPECT_FALSE(fs::exists(target_ / "capped.bin"));
}

TEST_F(HttpTransferTest, ABrokenOffBodyIsResumedWithARangeRequest) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "truncate-once"});
  HTTP_Downloader worker{testing_support::DownloadsFromEnvironment()};
  worker.SetURL(Url(server).c_str());
  worker.SetTargetFile(target_ / "resumed.bin");
  worker.Start();
  float progress = 0;
  while (!worker.Step(10)) {
    // Guards the step from the first attempt to the second. If 40 % had arrived and the count
    // began anew for the remainder, progress would drop below 40 and fail here.
    EXPECT_GE(worker.GetProgress(), progress) << "counted over the whole file";
    progress = worker.GetProgress();
  }
  EXPECT_TRUE(worker.Succeeded()) << worker.FailureReason();
  EXPECT_EQ(worker.attempts(), 2);
  EXPECT_TRUE(ReadFile(target_ / "resumed.bin") == image_);
  const std::vector<std::string> requests = server.Requests();
  // Stops the test if there was no second request, since the next line indexes it. That line reads
  // the last four characters because an entry ends with the status the server sent.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].substr(requests[1].size() - 4), " 206") << "the rest, not the whole file again";
}

TEST_F(HttpTransferTest, ABodyFromAServerWithoutRangesIsFetchedAgain) {
  HostileServer server(HostileServer::kNoRanges);
  HTTP_Worker_Proxy worker{testing_support::DownloadsFromEnvironment()};
  worker.SetURL((server.host() + "/x").c_str());
  worker.SetTargetFile(target_ / "again.bin");
  EXPECT_TRUE(worker.Download());
  EXPECT_TRUE(worker.Succeeded()) << worker.FailureReason();
  // The part received before the cut must be thrown away for the third attempt. Appending the
  // whole file to it would repeat its beginning, and the comparison with kBody below would fail.
  EXPECT_EQ(worker.attempts(), 3) << "cut off, the range refused, then the whole file";
  EXPECT_EQ(ReadFile(target_ / "again.bin"), HostileServer::kBody);
}

TEST_F(HttpTransferTest, CancelEndsTheTransferAndKeepsTheOldFile) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "slow"});
  std::ofstream(target_ / "c.bin") << "good";
  // Declared before the worker, which is given its address, so it is destroyed after the worker
  // and the pointer stays valid throughout.
  std::atomic<bool> cancel{false};
  HTTP_Downloader worker{testing_support::DownloadsFromEnvironment()};
  worker.SetURL(Url(server).c_str());
  worker.SetTargetFile(target_ / "c.bin");
  worker.SetCancel(&cancel);
  worker.Start();
  // One short step gets the slow transfer going before the flag is raised. Setting the flag does
  // not end the transfer by itself: Step() has to be called until it returns true.
  worker.Step(2);
  cancel = true;
  while (!worker.Step(10)) {
  }
  EXPECT_EQ(worker.FailureReason(), "the download was cancelled");
  EXPECT_EQ(worker.attempts(), 1) << "a cancelled download is not resumed";
  EXPECT_EQ(ReadFile(target_ / "c.bin"), "good");
}

TEST_F(HttpTransferTest, FailuresNameTheirReason) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "404"});
  HTTP_Worker_Proxy missing{testing_support::DownloadsFromEnvironment()};
  missing.SetURL(Url(server).c_str());
  missing.SetTargetFile(target_ / "missing.bin");
  missing.Download();
  EXPECT_EQ(missing.FailureReason(), "the server answered HTTP 404");
  HTTP_Worker_Proxy refused{testing_support::DownloadsFromEnvironment()};
  refused.SetURL("127.0.0.1:1/x");
  refused.SetTargetFile(target_ / "refused.bin");
  refused.Download();
  // Looks only for the host and port, because the rest of the sentence comes from the library and
  // its wording can differ.
  EXPECT_NE(refused.FailureReason().find("127.0.0.1 port 1"), std::string::npos) << refused.FailureReason();
}

// With no host set the built-in one is used. The base ends in "&", so a caller can append the next
// name=value pair directly.
TEST(UpdateServerUrlTest, BaseUrlAndEscapedValues) {
  testing_support::TableSettings settings;
  EXPECT_EQ(UpdateServerBaseUrl(DownloadSettings::Of(settings)),
            "update.velmora.com/upd/get?action=getfile&");
  settings.Set(settings::kUpdateHost, "127.0.0.1:8080");
  EXPECT_EQ(UpdateServerBaseUrl(DownloadSettings::Of(settings)), "127.0.0.1:8080/upd/get?action=getfile&");
  EXPECT_EQ(EscapeQueryValue("PE013MG"), "PE013MG");
  // Without escaping, the "&" and "=" would start a second parameter named sn. Dots pass
  // unchanged, "/" becomes %2F and a space becomes %20 rather than "+".
  EXPECT_EQ(EscapeQueryValue("A&sn=1/../x y"), "A%26sn%3D1%2F..%2Fx%20y");
}

}  // namespace
}  // namespace ostrel
