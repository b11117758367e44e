#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing_support {

// A server on a free loopback port that misbehaves the way broken or hostile servers and networks do:
//   kSilent   accepts and reads the request, then never answers;
//   kEndless  answers 200 without a length and sends bytes until the client goes away;
//   kDropSyn  never accepts, with its queue full, so that further connection attempts go unanswered (as
//             when a firewall drops them);
//   kNoRanges serves kBody, but cuts the first answer off halfway, and ignores Range requests (every later
//             answer is the whole body with 200);
//   kTrickle  answers 200 without a length and sends two bytes a second, never stalling, never ending.
class HostileServer {
 public:
  enum Mode { kSilent, kEndless, kDropSyn, kNoRanges, kTrickle };
  static constexpr const char* kBody =
      "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

  explicit HostileServer(Mode mode) : mode_(mode) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    if (mode_ == kDropSyn) {
      // Fill the accept queue with connections nobody accepts; the kernel then drops new SYNs.
      for (int i = 0; i < 2; ++i) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(client);
      }
      usleep(100000);
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }

  ~HostileServer() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    for (const int socket : fillers_) {
      close(socket);
    }
    if (listener_ >= 0) {
      close(listener_);
    }
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    std::vector<int> clients;
    std::vector<char> body(65536, 'x');
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 20) > 0) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          char request[4096];
          (void)!read(client, request, sizeof request);
          if (mode_ == kEndless || mode_ == kTrickle) {
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
            (void)!write(client, head.data(), head.size());
          }
          if (mode_ == kNoRanges) {
            const std::string whole = kBody;
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(whole.size()) +
                                       "\r\nConnection: close\r\n\r\n" +
                                       (answers_++ == 0 ? whole.substr(0, whole.size() / 2) : whole);
            (void)!write(client, answer.data(), answer.size());
            close(client);
            continue;
          }
          clients.push_back(client);
        }
      }
      if (mode_ == kTrickle && std::chrono::steady_clock::now() >= next_trickle_) {
        next_trickle_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (int& client : clients) {
          if (client >= 0 && send(client, "<x", 2, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
            close(client);
            client = -1;
          }
        }
      }
      if (mode_ == kEndless) {
        for (int& client : clients) {
          if (client >= 0 && send(client, body.data(), body.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
              errno != EAGAIN) {
            close(client);
            client = -1;
          }
        }
      }
    }
    for (const int client : clients) {
      if (client >= 0) {
        close(client);
      }
    }
  }

  Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int answers_ = 0;
  std::chrono::steady_clock::time_point next_trickle_{};
};

}  // namespace ostrel::testing_support
