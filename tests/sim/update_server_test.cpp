#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/server_process.h"
#include "support/temp_folder.h"

namespace ostrel::sim {
namespace {

using testing_support::ReadFile;
using testing_support::ServerProcess;
using testing_support::TempFolder;

struct CurlResult {
  int exit_code = -1;
  std::string status;   // HTTP status code as curl reports it
  std::string headers;  // response headers
  std::string body;
};

// Fetches a URL with the curl tool, as a user (or the maker's support) would.
CurlResult Curl(const TempFolder& scratch, const std::string& url) {
  const std::string body = scratch / "body";
  const std::string headers = scratch / "headers";
  std::remove(body.c_str());
  const std::string command =
      "curl -s --max-time 20 -o '" + body + "' -D '" + headers + "' -w '%{http_code}' '" + url + "'";
  CurlResult result;
  FILE* pipe = popen(command.c_str(), "r");
  char status[16] = {};
  if (pipe != nullptr) {
    std::fgets(status, sizeof status, pipe);
    result.exit_code = WEXITSTATUS(pclose(pipe));
  }
  result.status = status;
  result.headers = ReadFile(headers);
  result.body = ReadFile(body);
  return result;
}

class UpdateServerTest : public testing::Test {
 protected:
  UpdateServerTest() {
    // Every byte value, so that a byte-exact copy is proven.
    for (int i = 0; i < 70000; ++i) {
      image_ += static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    content_.Write("fw_PE013MG_type_C1.bin", image_);
    content_.Write("software_info.xml",
                   "<software_updates><item><download_url>http://{{UPDATE_HOST}}/upd/"
                   "get?action=getfile&amp;file=x.run</download_url></item></software_updates>");
    content_.Write("secret.txt", "inside the folder");
    outside_.Write("secret.txt", "outside the folder");
  }

  std::string Url(const ServerProcess& server, const std::string& query) const {
    return "http://" + server.host() + "/upd/get?" + query;
  }

  std::string image_;
  TempFolder content_;
  TempFolder outside_;
  TempFolder scratch_;
};

TEST_F(UpdateServerTest, ServesFilesByteExactAndLogsEachRequest) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path()});
  ASSERT_GT(server.port(), 0);
  const CurlResult result = Curl(
      scratch_,
      Url(server, "action=getfile&file=fw_PE013MG_type_C1.bin&sn=12345678&sid=&client=OstrelV4.19.02.00"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.status, "200");
  EXPECT_TRUE(result.body == image_) << "body differs from the file";
  EXPECT_NE(server.NextLine().find("GET /upd/get?"), std::string::npos);

  const CurlResult list = Curl(scratch_, Url(server, "action=getfile&file=software_info.xml"));
  EXPECT_NE(list.body.find("http://" + server.host() + "/upd/get?action=getfile&amp;file=x.run"),
            std::string::npos)
      << "download URLs point back at this server";
}

TEST_F(UpdateServerTest, UnknownFilesAndPathsOutsideTheFolder) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path()});
  EXPECT_EQ(Curl(scratch_, Url(server, "action=getfile&file=nothing.bin")).status, "404");
  const std::string outside =
      "../" + std::filesystem::path(outside_.path()).filename().string() + "/secret.txt";
  for (const std::string& name : {outside, std::string("..%2Fsecret.txt"), std::string("%2Fetc%2Fpasswd"),
                                  std::string(".hidden"), std::string("sub%5Csecret.txt")}) {
    const CurlResult result = Curl(scratch_, Url(server, "action=getfile&file=" + name));
    EXPECT_EQ(result.status, "403") << name;
    EXPECT_EQ(result.body.find("outside the folder"), std::string::npos) << name;
  }
  EXPECT_EQ(Curl(scratch_, Url(server, "action=list")).status, "400");
  EXPECT_EQ(Curl(scratch_, "http://" + server.host() + "/secret.txt").status, "404");
}

TEST_F(UpdateServerTest, FaultModes) {
  const std::string query = "action=getfile&file=fw_PE013MG_type_C1.bin";
  {
    ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "404"});
    EXPECT_EQ(Curl(scratch_, Url(server, query)).status, "404");
  }
  {
    ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "error-page"});
    const CurlResult result = Curl(scratch_, Url(server, query));
    EXPECT_EQ(result.status, "500");
    EXPECT_NE(result.body.find("<html>"), std::string::npos);
  }
  {
    ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "truncate"});
    const CurlResult result = Curl(scratch_, Url(server, query));
    EXPECT_EQ(result.exit_code, 18) << "curl: partial file";
    EXPECT_NE(result.headers.find("Content-Length: " + std::to_string(image_.size())), std::string::npos);
    EXPECT_EQ(result.body, image_.substr(0, image_.size() / 2));
  }
  {
    ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "no-length"});
    const CurlResult result = Curl(scratch_, Url(server, query));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.headers.find("Content-Length"), std::string::npos);
    EXPECT_TRUE(result.body == image_);
  }
  {
    ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "slow"});
    const auto start = std::chrono::steady_clock::now();
    const CurlResult result = Curl(scratch_, Url(server, query));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(result.body == image_);
  }
  {
    ServerProcess server(OSTREL_UPDATE_SERVER,
                         {"--root", content_.path(), "--fault", "404", "--fault-file", "software_info.xml"});
    EXPECT_EQ(Curl(scratch_, Url(server, query)).status, "200") << "the fault is limited to one file";
    EXPECT_EQ(Curl(scratch_, Url(server, "action=getfile&file=software_info.xml")).status, "404");
  }
}

}  // namespace
}  // namespace ostrel::sim
