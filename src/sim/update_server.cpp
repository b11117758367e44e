#include "sim/update_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "util/firmware_statement.h"
#include "util/mutex.h"
#include "util/product_data.h"
#include "util/running_log.h"
#include "util/unique_fd.h"

namespace ostrel::sim {

namespace fs = std::filesystem;

namespace {

// Files served whole (lists, and any file a fault is applied to) are at most this large.
constexpr std::uint64_t kMaxWholeFile = 64u << 20;

constexpr const char* kErrorPage =
    "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
    "<body><h1>Internal Server Error</h1><p>The update service is not available right "
    "now.</p></body></html>\n";

// A plain file name: no folder part, no parent step, not hidden.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
         name.find("..") == std::string::npos && name[0] != '.' && name.find('\0') == std::string::npos;
}

// A regular file of at most kMaxWholeFile bytes, whole; false for anything else.
bool ReadWholeFile(const fs::path& path, std::string* content) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > kMaxWholeFile || error) {
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *content = buffer.str();
  return static_cast<bool>(in);
}

// Serves a file of any size in pieces read as they are sent: the server's memory does not grow with the
// file. A Range request gets its part (the HTTP library picks the offsets).
void StreamFile(const fs::path& path, std::uint64_t size, const char* type, httplib::Response& response) {
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  response.set_content_provider(
      size, type, [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::array<char, 65536> piece{};
        in->seekg(static_cast<std::streamoff>(offset));
        in->read(piece.data(), static_cast<std::streamsize>(std::min(length, piece.size())));
        const std::streamsize got = in->gcount();
        return got > 0 && sink.write(piece.data(), static_cast<std::size_t>(got));
      });
}

// The detached signature (SHA-256, DER) of `data` with the private key in the PEM file; empty when it
// cannot be made.
std::string Sign(const std::string& key_file, const std::string& data) {
  std::FILE* file = std::fopen(key_file.c_str(), "rb");
  if (file == nullptr) {
    return "";
  }
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(file);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t size = 0;
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, bytes, data.size()) != 1) {
    return "";
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                     data.size()) != 1) {
    return "";
  }
  signature.resize(size);
  return signature;
}

// The request's Host as a plain host[:port]: letters, digits, dots, hyphens and one port of digits, or a
// bracketed IPv6 address. Anything else could write markup of the client's own into a signed list.
bool IsPlainHost(const std::string& host) {
  if (host.empty() || host.size() > 255) {
    return false;
  }
  std::size_t at = 0;
  if (host[0] == '[') {
    at = host.find(']');
    if (at == std::string::npos || host.find_first_not_of("0123456789abcdefABCDEF:.", 1) != at) {
      return false;
    }
    ++at;
  } else {
    at = host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-");
    if (at == 0) {
      return false;
    }
  }
  if (at == std::string::npos || at == host.size()) {
    return true;
  }
  return host[at] == ':' && at + 1 < host.size() && at + 6 >= host.size() &&
         host.find_first_not_of("0123456789", at + 1) == std::string::npos;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// What one connection may send before its request is served: a mirror on a plant's network must stay up for
// everybody when one client sends without end, or too slowly.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;  // request line and headers
constexpr std::size_t kMaxHeaderLines = 100;
constexpr int kHeadSeconds = 10;      // for the whole head
constexpr std::size_t kWorkers = 32;  // connections served at once

// A stream over a connection whose head has already been read: the head is handed out first.
class HeadFirstStream : public httplib::Stream {
 public:
  HeadFirstStream(int socket, std::string head) : socket_(socket), head_(std::move(head)) {}

  bool is_readable() const override { return taken_ < head_.size() || Wait(POLLIN); }
  bool is_writable() const override { return Wait(POLLOUT); }
  ssize_t read(char* ptr, std::size_t size) override {
    if (taken_ < head_.size()) {
      const std::size_t n = std::min(size, head_.size() - taken_);
      std::copy_n(head_.data() + taken_, n, ptr);
      taken_ += n;
      return static_cast<ssize_t>(n);
    }
    return Wait(POLLIN) ? recv(socket_, ptr, size, 0) : -1;
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    return Wait(POLLOUT) ? send(socket_, ptr, size, MSG_NOSIGNAL) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(getsockname, ip, port); }
  int socket() const override { return socket_; }

 private:
  static constexpr int kWaitMs = 5000;  // for each read or write of the body and the answer
  bool Wait(short events) const {
    pollfd ready{socket_, events, 0};
    return poll(&ready, 1, kWaitMs) > 0 && (ready.revents & events) != 0;
  }
  void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (get(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    }
    ip = text;
  }

  int socket_;
  std::string head_;
  std::size_t taken_ = 0;
};

// How reading a connection's head ended.
enum class Head { kReading, kRead, kTooLarge };

// What a connection has sent so far of its request line and headers (up to the empty line; what came after
// them stays in `head` too), judged against the limits.
Head JudgeHead(const std::string& head) {
  // The line breaks before the head's end are the request line's and one for each header but the last: as
  // many as there are headers.
  const std::size_t end = head.find("\r\n\r\n");
  const std::size_t lines = static_cast<std::size_t>(
      std::count(head.begin(), end == std::string::npos ? head.end() : head.begin() + end, '\n'));
  if (lines > kMaxHeaderLines || (end == std::string::npos ? head.size() : end) > kMaxHeadBytes) {
    return Head::kTooLarge;
  }
  return end != std::string::npos ? Head::kRead : Head::kReading;
}

// Collects the heads of every connection in one thread that waits on all of them at once, so that clients
// that send slowly or not at all hold a descriptor and never a worker: only a connection whose head has
// arrived whole goes to a worker. At most kMaxWaiting connections wait; past that the one waiting longest
// is dropped, and each is dropped when its head has not arrived within kHeadSeconds.
class HeadCollector {
 public:
  static constexpr std::size_t kMaxWaiting = 1024;
  using Serve = std::function<void(int socket, std::string head)>;

  explicit HeadCollector(Serve serve) : serve_(std::move(serve)) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_ = UniqueFd(ends[0]);
      wake_write_ = UniqueFd(ends[1]);
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~HeadCollector() {
    {
      const MutexLock lock(mutex_);
      stopping_ = true;
    }
    Wake();
    thread_.join();
    for (const Waiting& waiting : waiting_) {
      close(waiting.socket);
    }
    const MutexLock lock(mutex_);
    for (const int socket : arrived_) {
      close(socket);
    }
  }
  HeadCollector(const HeadCollector&) = delete;
  HeadCollector& operator=(const HeadCollector&) = delete;

  // Takes the connection over: it is closed here unless its head arrives and it is handed to `serve`.
  void Add(int socket) {
    {
      const MutexLock lock(mutex_);
      arrived_.push_back(socket);
    }
    Wake();
  }

 private:
  struct Waiting {
    int socket;
    std::string head;
    std::chrono::steady_clock::time_point deadline;
  };

  void Wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wake_write_.get(), &byte, 1);
  }

  void Loop() {
    std::vector<pollfd> ready;
    while (true) {
      {
        const MutexLock lock(mutex_);
        if (stopping_) {
          return;
        }
        for (const int socket : arrived_) {
          if (waiting_.size() >= kMaxWaiting) {
            close(waiting_.front().socket);
            waiting_.erase(waiting_.begin());
          }
          waiting_.push_back(
              {socket, {}, std::chrono::steady_clock::now() + std::chrono::seconds(kHeadSeconds)});
        }
        arrived_.clear();
      }
      ready.assign(1, pollfd{wake_read_.get(), POLLIN, 0});
      auto next = std::chrono::steady_clock::now() + std::chrono::seconds(kHeadSeconds);
      for (const Waiting& waiting : waiting_) {
        ready.push_back(pollfd{waiting.socket, POLLIN, 0});
        next = std::min(next, waiting.deadline);
      }
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
      poll(ready.data(), ready.size(), static_cast<int>(std::max<std::int64_t>(0, wait.count()) + 1));
      char drain[64];
      while (read(wake_read_.get(), drain, sizeof drain) > 0) {
      }
      const auto now = std::chrono::steady_clock::now();
      std::vector<Waiting> still;
      for (std::size_t i = 0; i < waiting_.size(); ++i) {
        Waiting& waiting = waiting_[i];
        if ((ready[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Receive(waiting)) {
          continue;  // gone, refused or handed on
        }
        if (now >= waiting.deadline) {
          close(waiting.socket);
          continue;
        }
        still.push_back(std::move(waiting));
      }
      waiting_ = std::move(still);
    }
  }

  // Reads what arrived; false when the connection left the collector (closed, refused or served).
  bool Receive(Waiting& waiting) {
    std::array<char, 4096> piece{};
    const ssize_t got = recv(waiting.socket, piece.data(), piece.size(), MSG_DONTWAIT);
    if (got <= 0) {
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
      }
      close(waiting.socket);
      return false;
    }
    waiting.head.append(piece.data(), static_cast<std::size_t>(got));
    switch (JudgeHead(waiting.head)) {
      case Head::kReading:
        return true;
      case Head::kTooLarge: {
        static constexpr char kRefusal[] =
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send(waiting.socket, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        Log("refused a request whose head is over %zu bytes or %zu headers\n", kMaxHeadBytes,
            kMaxHeaderLines);
        shutdown(waiting.socket, SHUT_RDWR);
        close(waiting.socket);
        return false;
      }
      case Head::kRead:
        serve_(waiting.socket, std::move(waiting.head));
        return false;
    }
    return false;
  }

  Serve serve_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  Mutex mutex_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<int> arrived_ GUARDED_BY(mutex_);
  std::vector<Waiting> waiting_;  // the collector's thread only
  std::thread thread_;
};

// httplib's server with those limits: its own threads only accept and hand each connection to the head
// collector; a connection whose head has arrived is served by one of kWorkers workers (no keep-alive: a
// connection never holds a worker for longer than its request).
class GuardedServer : public httplib::Server {
 public:
  GuardedServer() {
    // httplib owns and deletes the queue it is given.
    new_task_queue = [] { return new httplib::ThreadPool(2); };
  }
  ~GuardedServer() override {
    collector_.reset();  // no new work
    workers_.shutdown();
  }

 private:
  bool process_and_close_socket(int socket) override {
    collector_->Add(socket);
    return true;
  }

  void ServeRequest(int socket, std::string head) {
    HeadFirstStream stream(socket, std::move(head));
    bool closed = false;
    process_request(stream, true, closed, nullptr);
    shutdown(socket, SHUT_RDWR);
    close(socket);
  }

  httplib::ThreadPool workers_{kWorkers};
  std::unique_ptr<HeadCollector> collector_ =
      std::make_unique<HeadCollector>([this](int socket, std::string head) {
        workers_.enqueue(
            [this, socket, head = std::move(head)]() mutable { ServeRequest(socket, std::move(head)); });
      });
};

}  // namespace

std::optional<std::string> PackageStatement(const std::string& root, const std::string& installer_name) {
  pugi::xml_document list;
  if (!IsPlainFileName(installer_name) || !list.load_file((fs::path(root) / "software_info.xml").c_str())) {
    return std::nullopt;
  }
  for (const pugi::xml_node item : list.child("software_updates").children("item")) {
    if (DownloadFileName(item.child("download_url").child_value()) != installer_name) {
      continue;
    }
    const UniqueFd installer(open((fs::path(root) / installer_name).c_str(), O_RDONLY | O_CLOEXEC));
    const std::optional<std::string> digest = Sha256Hex(installer.get());
    if (!digest) {
      return std::nullopt;
    }
    return InstallerStatement(installer_name, item.child("version").child_value(), *digest);
  }
  return std::nullopt;
}

std::optional<std::string> ImageStatement(const std::string& root, const std::string& image_name) {
  const std::size_t type = image_name.rfind("_type_");
  if (!IsPlainFileName(image_name) || image_name.rfind("fw_", 0) != 0 || type == std::string::npos ||
      image_name.size() < 4 || image_name.compare(image_name.size() - 4, 4, ".bin") != 0) {
    return std::nullopt;
  }
  const std::string product = image_name.substr(3, type - 3);
  const std::string prefix = image_name.substr(type + 6, image_name.size() - 4 - type - 6);
  // Read as the client reads it: what is signed here is what the client will check.
  pugi::xml_document products;
  if (!products.load_file((fs::path(root) / "products_info.xml").c_str())) {
    return std::nullopt;
  }
  const std::optional<std::string> version = OfferedVersionOfProduct(products, product, prefix);
  const UniqueFd image(open((fs::path(root) / image_name).c_str(), O_RDONLY | O_CLOEXEC));
  const std::optional<std::string> digest = Sha256Hex(image.get());
  if (!version || version->empty() || !digest) {
    return std::nullopt;
  }
  return FirmwareStatement(image_name, *version, *digest);
}

bool ParseServerFault(const std::string& text, ServerFault* fault, int* status) {
  static const std::pair<const char*, ServerFault> kNames[] = {{"none", ServerFault::kNone},
                                                               {"404", ServerFault::kNotFound},
                                                               {"error-page", ServerFault::kErrorPage},
                                                               {"truncate", ServerFault::kTruncated},
                                                               {"no-length", ServerFault::kNoLength},
                                                               {"slow", ServerFault::kSlow},
                                                               {"truncate-once", ServerFault::kTruncatedOnce},
                                                               {"partial", ServerFault::kPartial}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      *fault = value;
      return true;
    }
  }
  if (text.size() == 10 && text.rfind("status-", 0) == 0 &&
      text.find_first_not_of("0123456789", 7) == std::string::npos && text[7] >= '1' && text[7] <= '5') {
    *fault = ServerFault::kStatusWithBody;
    *status = std::stoi(text.substr(7));
    return true;
  }
  if (text.size() > 5 && text.size() <= 10 && text.rfind("wait-", 0) == 0 &&
      text.find_first_not_of("0123456789", 5) == std::string::npos) {
    const int ms = std::stoi(text.substr(5));
    if (ms >= 1 && ms <= 60000) {
      *fault = ServerFault::kWait;
      *status = ms;
      return true;
    }
  }
  return false;
}

struct UpdateServer::Impl {
  explicit Impl(UpdateServerOptions server_options) : options(std::move(server_options)) {
    server.Get("/upd/get", [this](const httplib::Request& request, httplib::Response& response) {
      Serve(request, response);
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
      std::string target = request.path;
      std::string separator = "?";
      for (const auto& [key, value] : request.params) {
        target += separator + key + "=" + value;
        separator = "&";
      }
      Log("%s %s %d\n", request.method.c_str(), target.c_str(), response.status);
    });
  }

  void Serve(const httplib::Request& request, httplib::Response& response) {
    if (request.get_param_value("action") != "getfile" || !request.has_param("file")) {
      response.status = 400;
      response.set_content("Bad request: action=getfile&file=NAME expected\n", "text/plain");
      return;
    }
    const std::string name = request.get_param_value("file");
    if (!IsPlainFileName(name)) {
      response.status = 403;
      response.set_content("Refused: not a file of this server\n", "text/plain");
      return;
    }
    const bool faulty =
        options.fault != ServerFault::kNone && (options.fault_file.empty() || options.fault_file == name);
    if (faulty && options.fault == ServerFault::kNotFound) {
      response.status = 404;
      response.set_content("Not found\n", "text/plain");
      return;
    }
    if (faulty && options.fault == ServerFault::kErrorPage) {
      response.status = 500;
      response.set_content(kErrorPage, "text/html");
      return;
    }
    if (faulty && options.fault == ServerFault::kWait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.fault_status));  // then the whole answer
    }
    const std::string host = request.get_header_value("Host");
    const bool xml = name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0;
    if ((xml || name.find(".xml.") != std::string::npos) && !IsPlainHost(host)) {
      // The Host goes into lists (and their signatures): only a plain host[:port] is written.
      response.status = 400;
      response.set_content("Bad request: the Host header is not a plain host[:port]\n", "text/plain");
      return;
    }
    if (!options.sign_key.empty() && name.size() > 8 && name.compare(name.size() - 8, 8, ".xml.sig") == 0) {
      // A list names the host it was asked from: it is signed only for the host this server serves.
      if (host != SignedHost()) {
        response.status = 403;
        response.set_content("Refused: lists are signed only for " + SignedHost() + "\n", "text/plain");
        return;
      }
      std::string list;
      if (ReadWholeFile(fs::path(options.root) / name.substr(0, name.size() - 4), &list)) {
        ReplaceAll(list, "{{UPDATE_HOST}}", host);
        const std::string signature = Sign(options.sign_key, list);
        if (!signature.empty()) {
          response.set_content(signature, "application/octet-stream");
          return;
        }
      }
    }
    // An image's signature of the folder is served as it is (a mirror serves the publisher's); one the folder
    // lacks is made here.
    std::error_code missing;
    if (!options.sign_key.empty() && name.size() > 8 && name.compare(name.size() - 8, 8, ".bin.sig") == 0 &&
        !fs::exists(fs::path(options.root) / name, missing)) {
      const std::optional<std::string> statement =
          ImageStatement(options.root, name.substr(0, name.size() - 4));
      const std::string signature = statement ? Sign(options.sign_key, *statement) : "";
      if (signature.empty()) {
        response.status = 404;
        response.set_content("Not found\n", "text/plain");
        return;
      }
      response.set_content(signature, "application/octet-stream");
      return;
    }
    const fs::path path = fs::path(options.root) / name;
    std::error_code error;
    const bool exists = fs::is_regular_file(path, error);
    const std::uint64_t size = exists ? fs::file_size(path, error) : 0;
    if (!exists || error) {
      response.status = 404;
      response.set_content("Not found\n", "text/plain");
      return;
    }
    const char* type = xml ? "text/xml" : "application/octet-stream";
    const bool cut_now = faulty && options.fault != ServerFault::kWait &&
                         (options.fault != ServerFault::kTruncatedOnce || FirstRequestFor(name));
    if (!cut_now && !xml) {
      StreamFile(path, size, type, response);
      return;
    }
    // Lists are small and name this server in their URLs; faults work on the whole body.
    auto content = std::make_shared<std::string>();
    if (!ReadWholeFile(path, content.get())) {
      response.status = 500;
      response.set_content("File too large to serve with a fault or as a list\n", "text/plain");
      return;
    }
    if (xml) {
      ReplaceAll(*content, "{{UPDATE_HOST}}", host);
    }
    if (!cut_now) {
      response.set_content(*content, type);
      return;
    }
    switch (options.fault) {
      case ServerFault::kStatusWithBody:
        response.status = options.fault_status;
        if (options.fault_status / 100 == 3) {
          response.set_header("Location", "/upd/get?action=getfile&file=" + name);
        }
        response.set_content(*content, type);
        break;
      case ServerFault::kPartial: {
        std::string mixed = content->substr(0, content->size() / 2);
        mixed.resize(content->size(), '\0');
        response.status = 206;
        response.set_header("Content-Range", "bytes 0-" + std::to_string(mixed.size() - 1) + "/" +
                                                 std::to_string(mixed.size()));
        response.set_content(mixed, type);
        break;
      }
      case ServerFault::kTruncated:
      case ServerFault::kTruncatedOnce:
        response.set_content_provider(content->size(), type,
                                      [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        const std::size_t half = content->size() / 2;
                                        if (offset < half) {
                                          sink.write(content->data() + offset, half - offset);
                                          return true;
                                        }
                                        return false;  // closes the connection short of the announced length
                                      });
        break;
      case ServerFault::kNoLength:
        // Without a length the body ends when the connection does: after the last byte the provider
        // stops, and the connection closes. It comes in ten pieces, 150 ms apart, so that a client sees
        // a transfer in progress whose size it cannot know.
        response.set_content_provider(type, [content](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= content->size()) {
            return false;
          }
          if (offset > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
          }
          const std::size_t piece = content->size() / 10 + 1;
          sink.write(content->data() + offset, std::min(piece, content->size() - offset));
          return true;
        });
        break;
      default:  // slow
        response.set_content_provider(content->size(), type,
                                      [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        const std::size_t piece = content->size() / 10 + 1;
                                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                        const std::size_t n = std::min(piece, content->size() - offset);
                                        sink.write(content->data() + offset, n);
                                        return true;
                                      });
        break;
    }
  }

  std::string SignedHost() const {
    return !options.signed_host.empty() ? options.signed_host : "127.0.0.1:" + std::to_string(bound_port);
  }

  // True the first time a file is asked for.
  bool FirstRequestFor(const std::string& name) {
    const MutexLock lock(mutex);
    return asked.insert(name).second;
  }

  UpdateServerOptions options;
  GuardedServer server;
  Mutex mutex;
  std::set<std::string> asked GUARDED_BY(mutex);
  int bound_port = 0;  // set before the first request
};

UpdateServer::UpdateServer(UpdateServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

UpdateServer::~UpdateServer() = default;

int UpdateServer::Bind() {
  if (impl_->options.port == 0) {
    impl_->bound_port = impl_->server.bind_to_any_port("127.0.0.1");
  } else {
    impl_->bound_port =
        impl_->server.bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1;
  }
  return impl_->bound_port;
}

void UpdateServer::Run() {
  impl_->server.listen_after_bind();
}

void UpdateServer::Stop() {
  impl_->server.stop();
}

}  // namespace ostrel::sim
