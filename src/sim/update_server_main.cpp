// ostrel-update-server: serves a folder in the update server's URL scheme on loopback, for the
// simulator, the tests and plants without internet (an offline mirror of the maker's files).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "sim/update_server.h"

namespace {

constexpr const char* kUsage =
    "Usage: ostrel-update-server --root DIR [--port N] [--fault "
    "none|404|error-page|truncate|no-length|slow|truncate-once|partial|status-NNN|wait-MS "
    "[--fault-file NAME]] [--sign-key PRIVATE.pem [--signed-host HOST[:PORT]]]\n"
    "       ostrel-update-server --root DIR --statement IMAGE   (prints what the signature of IMAGE, a "
    "firmware image or a package installer, signs)\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "ostrel-update-server: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::sim::UpdateServerOptions options;
  std::string statement_of;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--root" && has_value) {
      options.root = argv[++i];
    } else if (argument == "--port" && has_value) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        return Usage("the port must be a number from 0 to 65535");
      }
      options.port = static_cast<int>(port);
    } else if (argument == "--fault" && has_value) {
      if (!ostrel::sim::ParseServerFault(argv[++i], &options.fault, &options.fault_status)) {
        return Usage("unknown fault");
      }
    } else if (argument == "--sign-key" && has_value) {
      options.sign_key = argv[++i];
    } else if (argument == "--signed-host" && has_value) {
      options.signed_host = argv[++i];
    } else if (argument == "--statement" && has_value) {
      statement_of = argv[++i];
    } else if (argument == "--fault-file" && has_value) {
      options.fault_file = argv[++i];
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      return Usage(("unexpected argument " + argument).c_str());
    }
  }
  std::error_code error;
  if (options.root.empty() || !std::filesystem::is_directory(options.root, error)) {
    return Usage("--root must name a folder");
  }
  if (!statement_of.empty()) {
    std::optional<std::string> statement = ostrel::sim::ImageStatement(options.root, statement_of);
    if (!statement) {
      statement = ostrel::sim::PackageStatement(options.root, statement_of);
    }
    if (!statement) {
      std::fprintf(stderr,
                   "ostrel-update-server: %s is no image the product data offers a version of, nor an "
                   "installer the software list names\n",
                   statement_of.c_str());
      return 1;
    }
    std::fputs(statement->c_str(), stdout);
    return 0;
  }

  // Stop cleanly on SIGINT and SIGTERM: a waiting thread takes the signal and stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ostrel::sim::UpdateServer server(options);
  const int port = server.Bind();
  if (port < 0) {
    std::fprintf(stderr, "ostrel-update-server: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  // A signal that comes before the server runs must still stop it: the waiting thread asks again until
  // the serving loop has ended.
  std::atomic<bool> finished{false};
  std::thread stopper([&server, &stop_signals, &finished] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    while (!finished) {
      server.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  server.Run();
  finished = true;
  // Run also ends when listening fails; wake the waiting thread in that case.
  kill(getpid(), SIGTERM);
  stopper.join();
  return 0;
}
