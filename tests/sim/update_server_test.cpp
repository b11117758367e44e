/*
 * Tests the update server from outside, as a process given a content folder and options for faults
 * and signing. Ordinary requests go through Curl, which runs the command-line tool and gathers
 * exit code, status, headers and body. Malformed, oversized or half-sent requests go through
 * RawClient on a plain socket. One test calls ImageStatement directly, without a server. The
 * fixture fills the content folder before a test starts its servers, and a second folder holds a
 * file that must not be reachable.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/update_server.h"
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
  // A transfer without a body may leave no file behind, and the body of the previous call would
  // then be read as this one's.
  std::remove(body.c_str());
  // Body and headers go to files, so the pipe carries the status code alone. The single quotes
  // keep the shell from splitting the command at the ampersands of a query, so the URL itself must
  // hold no single quote. The time limit ends a request to a hanging server.
  const std::string command =
      "curl -s --max-time 20 -o '" + body + "' -D '" + headers + "' -w '%{http_code}' '" + url + "'";
  CurlResult result;
  FILE* pipe = popen(command.c_str(), "r");
  char status[16] = {};
  if (pipe != nullptr) {
    std::fgets(status, sizeof status, pipe);
    // pclose returns a wait status; WEXITSTATUS takes the exit code out of it, such as the 18 that
    // the truncate case expects.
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
      // As 7 is odd, i * 7 runs through all 256 values in each full block of 256 bytes, and i /
      // 256 shifts each block by one more: byte 0 is 0, byte 256 is 1. A copy with neighbouring
      // blocks swapped or repeated therefore differs.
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
  // %2F and %5C are a slash and a backslash, so the server has to judge the decoded name. The
  // fixture writes no .hidden file, yet the answer is 403 and not 404: the name itself is refused.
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
  // The fault is a start option, so each case below runs a server of its own. The image exists in
  // the content folder, so a 404 for it comes from the fault and not from the lookup.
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
    // The header still promises 70000 bytes while only the first 35000 arrive; this gap is what
    // makes curl report 18.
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
    ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--fault", "wait-300"});
    const auto start = std::chrono::steady_clock::now();
    const CurlResult result = Curl(scratch_, Url(server, query));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(result.status, "200");
    EXPECT_TRUE(result.body == image_);
  }
  {
    ServerProcess server(OSTREL_UPDATE_SERVER,
                         {"--root", content_.path(), "--fault", "404", "--fault-file", "software_info.xml"});
    EXPECT_EQ(Curl(scratch_, Url(server, query)).status, "200") << "the fault is limited to one file";
    EXPECT_EQ(Curl(scratch_, Url(server, "action=getfile&file=software_info.xml")).status, "404");
  }
}

// A raw client of the server on loopback: connects, sends what it is given (in a thread of its own, since
// the server may answer and close before all of it is taken), and reads the answer's status line.
class RawClient {
 public:
  explicit RawClient(int port) {
    // SOCK_CLOEXEC keeps these sockets out of the curl processes that Curl starts; an inherited
    // copy would hold a connection open after the close here.
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // The thread uses the socket, so it has to end before the close. Destroying a std::thread that
  // is still joinable would also terminate the program.
  ~RawClient() {
    if (sender_.joinable()) {
      sender_.join();
    }
    close(socket_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // To be called once per client, as assigning to a thread that is still joinable terminates the
  // program. The thread owns its bytes, so the caller's string may go.
  void Send(std::string bytes) {
    sender_ = std::thread([this, bytes = std::move(bytes)] {
      for (std::size_t sent = 0; sent < bytes.size();) {
        // send may take just a part, so the loop goes on from there. MSG_NOSIGNAL makes a closed
        // connection an error return instead of a SIGPIPE, which would end the test program.
        const ssize_t n = send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          return;  // the server closed the connection
        }
        sent += static_cast<std::size_t>(n);
      }
    });
  }
  void SendNow(const std::string& bytes) { (void)!send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // The first line of the answer within the wait; empty when none came.
  std::string StatusLine(int wait_ms) {
    std::string answer;
    char piece[512];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (answer.find("\r\n") == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{socket_, POLLIN, 0};
      // The time left is tested first because poll takes a negative timeout as no limit.
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        break;
      }
      const ssize_t n = recv(socket_, piece, sizeof piece, 0);
      if (n <= 0) {
        break;
      }
      answer.append(piece, static_cast<std::size_t>(n));
    }
    // If no line end came, find gives npos and substr returns all there is: part of a line, or
    // nothing.
    return answer.substr(0, answer.find("\r\n"));
  }

 private:
  int socket_ = -1;
  bool connected_ = false;
  std::thread sender_;
};

// A mirror on a plant's network stays up for everybody: a Host that is no plain host[:port] never reaches a
// list, a request head without end is refused, and clients that send nothing keep no one else waiting.
// With the publisher's key, a list is signed only as this server's own: a client that names another host
// gets no signed list naming that host.
TEST_F(UpdateServerTest, ListsAreSignedOnlyForTheHostTheServerServes) {
  const std::string key = OSTREL_FIXTURES_DIR "/package/demo_publisher_private.pem";
  // Each call opens a new connection and sends the given host, whatever the socket is really
  // connected to. The fixture writes no .sig file, so the signature has to come from the server.
  const auto status = [](const ServerProcess& server, const std::string& host) {
    RawClient client(server.port());
    client.SendNow("GET /upd/get?action=getfile&file=software_info.xml.sig HTTP/1.1\r\nHost: " + host +
                   "\r\nConnection: close\r\n\r\n");
    return client.StatusLine(5000);
  };
  {
    ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--sign-key", key});
    EXPECT_EQ(status(server, server.host()), "HTTP/1.1 200 OK");
    EXPECT_EQ(status(server, "evil.example"), "HTTP/1.1 403 Forbidden");
    // localhost leads to the same server, yet it is refused: the name as written counts, not the
    // address behind it.
    EXPECT_EQ(status(server, "localhost:" + std::to_string(server.port())), "HTTP/1.1 403 Forbidden");
  }
  ServerProcess mirror(OSTREL_UPDATE_SERVER, {"--root", content_.path(), "--sign-key", key, "--signed-host",
                                              "mirror.plant.local:8080"});
  EXPECT_EQ(status(mirror, "mirror.plant.local:8080"), "HTTP/1.1 200 OK");
  // The name given with --signed-host takes the place of the server's own address instead of being
  // added to it.
  EXPECT_EQ(status(mirror, mirror.host()), "HTTP/1.1 403 Forbidden");
}

// The server reads the product data as the client does, so that what it signs is what the client checks: an
// id written with a leading zero, a ranged value's default, and the first of two features of one id.
TEST_F(UpdateServerTest, AnImageStatementReadsTheProductDataAsTheClientDoes) {
  // Worked through for the F1 image: 0103 counts as 103 and its default lists C1:2.25 and F1:1.18,
  // so the version is 1.18. Had the second feature won, it would be 0.90, and the min value has no
  // F1 entry at all.
  content_.Write("products_info.xml",
                 "<velmora_products><velmora_product><name>PE013MG</name><features><category><features>"
                 "<feature><id>0103</id><value><min>C1:1.00</min><def>C1:2.25,F1:1.18</def></value></feature>"
                 "<feature><id>103</id><value>F1:0.90</value></feature>"
                 "</features></category></features></velmora_product></velmora_products>");
  content_.Write("fw_PE013MG_type_F1.bin", "image");
  const std::optional<std::string> statement = ImageStatement(content_.path(), "fw_PE013MG_type_F1.bin");
  ASSERT_TRUE(statement.has_value());
  EXPECT_NE(statement->find("\nversion: 1.18\n"), std::string::npos) << *statement;
}

TEST_F(UpdateServerTest, HostileClientsNeitherChangeListsNorBlockOthers) {
  ServerProcess server(OSTREL_UPDATE_SERVER, {"--root", content_.path()});
  const std::string list = "GET /upd/get?action=getfile&file=software_info.xml HTTP/1.1\r\n";
  // The Host value ends up in the list in place of the placeholder, so a bad one could add
  // elements to the XML or change the URLs. These break the host[:port] form by quotes and tags, a
  // path, a space, and a port of seven digits.
  for (const std::string host :
       {"x\"><item>evil</item><a b=\"", "127.0.0.1:80/../x", "a b", "127.0.0.1:1234567"}) {
    RawClient client(server.port());
    client.SendNow(list + "Host: " + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.StatusLine(5000), "HTTP/1.1 400 Bad Request") << host;
  }
  {
    RawClient client(server.port());
    client.SendNow(list + "Host: mirror.plant.local:8080\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.StatusLine(5000), "HTTP/1.1 200 OK") << "a plain host";
  }
  {
    std::string head = list + "Host: 127.0.0.1\r\n";
    for (int i = 0; i < 300000; ++i) {
      head +=
          "X-Filler: 0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789\r\n";
    }
    RawClient client(server.port());
    // The head is about 28 MB, 300000 lines of 94 bytes. Sending it on the test's own thread could
    // block with the answer unread, hence Send and not SendNow.
    client.Send(head + "\r\n");
    EXPECT_EQ(client.StatusLine(10000), "HTTP/1.1 431 Request Header Fields Too Large");
  }
  {
    RawClient client(server.port());
    std::string head = list;
    // At 12 bytes a line these come to about 1.2 kB, so it is the number of headers and not the
    // size of the head that is refused.
    for (int i = 0; i < 101; ++i) {
      head += "X-Short: 1\r\n";
    }
    client.SendNow(head + "\r\n");
    EXPECT_EQ(client.StatusLine(5000), "HTTP/1.1 431 Request Header Fields Too Large") << "101 headers";
  }
  // 400 clients that send half a request line and wait (far more than there are workers); a normal client
  // is served meanwhile, and at once: the slow ones hold no worker.
  std::vector<std::unique_ptr<RawClient>> slow;
  // The vector keeps the clients alive to the end of the block; destroying one would close its
  // connection and lift the load.
  for (int i = 0; i < 400; ++i) {
    slow.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->SendNow("GET /upd/get?action=get");
  }
  const auto start = std::chrono::steady_clock::now();
  const CurlResult result = Curl(scratch_, Url(server, "action=getfile&file=fw_PE013MG_type_C1.bin"));
  EXPECT_EQ(result.status, "200");
  EXPECT_TRUE(result.body == image_);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5)) << "served beside the slow ones, not after their heads' 10 s";
  std::printf("a normal request beside 400 slow clients took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  for (const std::unique_ptr<RawClient>& client : slow) {
    // The wait of 15 s outlasts the 10 s allowed for a head. That time runs for the clients side
    // by side, so the loop does not wait it out 400 times.
    EXPECT_EQ(client->StatusLine(15000), "") << "a head not sent within its time is dropped";
  }
}

}  // namespace
}  // namespace ostrel::sim
