#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing_support {

// What a program run printed and how it ended.
struct ProgramResult {
  int exit_code = -1;   // -1: it had to be killed at the limit
  std::string printed;  // standard output and standard error together
};

// Runs a program in `folder` with extra environment variables and waits at most `limit_s` seconds for it.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                                const std::vector<std::pair<std::string, std::string>>& environment,
                                const std::string& folder, int limit_s) {
  ProgramResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return result;
  }
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    for (const auto& [name, value] : environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    if (chdir(folder.c_str()) == 0) {
      execv(program.c_str(), argv.data());
    }
    _exit(127);
  }
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  int status = 0;
  bool ended = false;
  char buffer[4096];
  while (!ended) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        result.printed.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(out[0]);
      return result;
    }
  }
  for (ssize_t n = 0; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    result.printed.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

#ifdef OSTREL_PROGRAM
// Runs the program unattended on the world `folder`/scenario.xml, working in `folder`: offscreen, every box
// answered Yes, the report saved, the window closing by itself, the update server at `update_host`.
// `arguments` follow those options; `environment` adds to theirs.
inline ProgramResult RunUnattended(const std::string& folder, const std::string& update_host,
                                   const std::vector<std::string>& arguments = {},
                                   const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  std::vector<std::string> options = {"-hide_ui", "-save_diag", "-autoclose"};
  options.insert(options.end(), arguments.begin(), arguments.end());
  std::vector<std::pair<std::string, std::string>> settings = {{"QT_QPA_PLATFORM", "offscreen"},
                                                               {"OSTREL_PROMPTS", "yes"},
                                                               {"OSTREL_SIM", folder + "/scenario.xml"},
                                                               {"OSTREL_UPDATE_HOST", update_host},
                                                               {"XDG_RUNTIME_DIR", folder}};
  settings.insert(settings.end(), environment.begin(), environment.end());
  return RunProgram(OSTREL_PROGRAM, options, settings, folder, 180);
}
#endif

}  // namespace ostrel::testing_support
