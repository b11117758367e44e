#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace ostrel::testing_support {

// A loopback port nobody listens on right now.
inline int FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(probe);
  return port;
}

// True once something accepts connections on the loopback port (waits at most about 5 s).
inline bool WaitForListener(int port) {
  for (int i = 0; i < 100; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool up = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(client);
    if (up) {
      return true;
    }
    usleep(50000);
  }
  return false;
}

// A packaged server run in the foreground for one test, on a free loopback port, with its configuration,
// logs and run files in a folder of its own. It is stopped (and killed if it will not stop) at the end.
class ForegroundServer {
 public:
  ForegroundServer() = default;
  ~ForegroundServer() { Stop(); }
  ForegroundServer(const ForegroundServer&) = delete;
  ForegroundServer& operator=(const ForegroundServer&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  bool running() const { return pid_ > 0; }
  const TempFolder& folder() const { return folder_; }

 protected:
  // Starts `argv` with the configuration `make_config(port)` written to `config`; true once it listens.
  template <typename MakeConfig>
  bool Start(const std::string& config, MakeConfig make_config, std::vector<std::string> argv) {
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
      port_ = FreeLoopbackPort();
      std::ofstream(folder_ / config) << make_config(port_);
      std::vector<char*> pointers;
      for (std::string& argument : argv) {
        pointers.push_back(argument.data());
      }
      pointers.push_back(nullptr);
      pid_ = fork();
      if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        freopen((folder_ / "stdout.log").c_str(), "w", stdout);
        freopen((folder_ / "stderr.log").c_str(), "w", stderr);
        execv(pointers[0], pointers.data());
        _exit(127);
      }
      if (!WaitForListener(port_)) {
        Stop();  // the port was taken meanwhile, or the server did not start: another port
      }
    }
    return pid_ > 0;
  }

  void Stop() {
    if (pid_ <= 0) {
      return;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      usleep(10000);
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  TempFolder folder_;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// nginx serving a folder in the update server's URL scheme (/upd/get?action=getfile&file=NAME): a plant's
// mirror is any web server.
class NginxServer : public ForegroundServer {
 public:
  explicit NginxServer(const std::string& root) {
    const std::string prefix = folder_.path();
    Start("nginx.conf",
          [&](int port) {
            return "daemon off;\nmaster_process off;\nworker_processes 1;\nuser root;\npid " + prefix +
                   "/nginx.pid;\nerror_log " + prefix +
                   "/error.log;\nevents { worker_connections 64; }\nhttp {\n" + "  access_log " + prefix +
                   "/access.log;\n  client_body_temp_path " + prefix + "/body;\n" + "  proxy_temp_path " +
                   prefix + "/proxy;\n  fastcgi_temp_path " + prefix + "/fastcgi;\n" + "  uwsgi_temp_path " +
                   prefix + "/uwsgi;\n  scgi_temp_path " + prefix + "/scgi;\n" +
                   "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + root +
                   ";\n" + "    location = /upd/get { try_files /$arg_file =404; }\n  }\n}\n";
          },
          {"/usr/sbin/nginx", "-c", prefix + "/nginx.conf", "-p", prefix, "-e", prefix + "/error.log"});
  }

  // The access log: one line per request, with its status, once it holds at least `requests` lines or 5 s
  // have passed. nginx writes a request's line when it has finished it, which may be just after the client
  // has the last byte.
  std::string AccessLog(std::size_t requests) const {
    std::string log = ReadFile(folder_ / "access.log");
    for (int i = 0; i < 500 && static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) < requests;
         ++i) {
      usleep(10000);
      log = ReadFile(folder_ / "access.log");
    }
    return log;
  }
};

// tinyproxy with basic authentication: the forward proxy of a plant network.
class TinyProxy : public ForegroundServer {
 public:
  TinyProxy(const std::string& user, const std::string& password) {
    const std::string prefix = folder_.path();
    Start("tinyproxy.conf",
          [&](int port) {
            return "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" + prefix +
                   "/tinyproxy.log\"\nLogLevel Info\nMaxClients 16\nAllow 127.0.0.1\nBasicAuth " + user +
                   " " + password + "\n";
          },
          {"/usr/bin/tinyproxy", "-d", "-c", prefix + "/tinyproxy.conf"});
  }

  std::string Log() const { return ReadFile(folder_ / "tinyproxy.log"); }
};

}  // namespace ostrel::testing_support
