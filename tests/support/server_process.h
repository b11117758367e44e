#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ostrel::testing_support {

// Runs ostrel-update-server as its own process on a free loopback port, for tests that speak real HTTP.
class ServerProcess {
 public:
  ServerProcess(const std::string& program, const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe(out) != 0) {
      return;
    }
    std::vector<std::string> storage{program, "--port", "0"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with the test, even when the test dies, and holds none of the test's own output.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      close(out[0]);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    output_ = fdopen(out[0], "r");
    if (output_ != nullptr) {
      setvbuf(output_, nullptr, _IONBF, 0);  // nothing read ahead: Requests() polls the pipe itself
    }
    // The first line says where it listens: "listening on 127.0.0.1:PORT".
    char line[128] = {};
    if (output_ != nullptr && std::fgets(line, sizeof line, output_) != nullptr) {
      std::sscanf(line, "listening on 127.0.0.1:%d", &port_);
    }
  }

  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        usleep(10000);
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);  // a server that does not stop must not hang the test
        waitpid(pid_, &status, 0);
      }
    }
    if (output_ != nullptr) {
      std::fclose(output_);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // The request-log lines the server has printed since the last call, waiting until it has been quiet for
  // `quiet_ms`.
  std::vector<std::string> Requests(int quiet_ms = 200) {
    std::vector<std::string> lines;
    std::string line;
    pollfd ready{output_ != nullptr ? fileno(output_) : -1, POLLIN, 0};
    char c = 0;
    while (output_ != nullptr && poll(&ready, 1, quiet_ms) > 0 && read(ready.fd, &c, 1) == 1) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }

  // The next line the server printed (its request log).
  std::string NextLine() {
    char line[1024] = {};
    return output_ != nullptr && std::fgets(line, sizeof line, output_) != nullptr ? line : "";
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  FILE* output_ = nullptr;
};

}  // namespace ostrel::testing_support
