/*
 * Finds out whether the displays named in the environment can be reached at this moment.
 * CheckDisplay probes the Wayland and X11 values independently, and each probe comes down to a
 * short-lived socket connection whose wait is bounded by a poll. X11 gets a second, full
 * connection through libxcb when that loads, while Wayland also needs a Qt plugin file on disk.
 * Nothing stays open for later use.
 */
#include "platform/display.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "util/unique_fd.h"

namespace ostrel {

namespace {

// Applies to each connection attempt, so a host with several addresses can use it once per
// address.
constexpr int kConnectMs = 2000;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Waits for a non-blocking connect to end; true when it connected.
bool Connected(int fd, int result) {
  if (result == 0) {
    return true;
  }
  // errno still belongs to the caller's connect here, so no other call may come between the two.
  if (errno != EINPROGRESS) {
    return false;
  }
  pollfd ready{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  // A refused connection also ends the poll, so only SO_ERROR being 0 proves success; a time-out
  // fails at the first test.
  return poll(&ready, 1, kConnectMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
         error == 0;
}

// A Unix socket at `path` (with `abstract`, in the abstract namespace) answers a connection.
bool UnixSocketAnswers(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a zero byte, which the zeroed address already holds, so the text
  // is copied one byte later.
  const std::size_t offset = abstract ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // The length has to be exact, because in an abstract name trailing zeros would count as part of
  // the name.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  return fd && Connected(fd.get(), connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), size));
}

bool TcpAnswers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return false;
  }
  bool answers = false;
  // Tries the resolved addresses in order and stops at the first that answers; the list is freed
  // only after the loop, which walks it.
  for (const addrinfo* at = found; at != nullptr && !answers; at = at->ai_next) {
    const UniqueFd fd(socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol));
    answers = fd && Connected(fd.get(), connect(fd.get(), at->ai_addr, at->ai_addrlen));
  }
  freeaddrinfo(found);
  return answers;
}

// The X server a DISPLAY value ([host]:number[.screen]) names answers; its authorization is checked too
// where libxcb can be loaded, as the window system plugin will connect with it.
bool XServerAnswers(const std::string& display) {
  // The last colon is the separator, since a host may itself contain colons.
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  const std::string host = display.substr(0, colon);
  // atoi stops at the dot, so "localhost:10.0" gives display 10 and TCP port 6010.
  const int number = std::atoi(display.c_str() + colon + 1);
  const bool local = host.empty() || host == "unix";
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  const bool reachable = local ? UnixSocketAnswers(socket, true) || UnixSocketAnswers(socket, false)
                               : TcpAnswers(host, 6000 + number);
  if (!reachable) {
    return false;
  }
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (xcb == nullptr) {
    return true;
  }
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect_to = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  const auto has_error = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  // Stays true when a symbol is missing, leaving the socket's answer to decide.
  bool opened = true;
  if (connect_to != nullptr && has_error != nullptr && disconnect != nullptr) {
    void* connection = connect_to(display.c_str(), nullptr);
    // xcb_connect reports failure through the connection's error state, and even a failed
    // connection must be disconnected to free it.
    opened = connection != nullptr && has_error(connection) == 0;
    if (connection != nullptr) {
      disconnect(connection);
    }
  }
  // Unloading comes last, as the three function pointers point into the library.
  dlclose(xcb);
  return opened;
}

bool WaylandAnswers(const std::string& display, const std::string& platform_plugins) {
  const std::string runtime = Environment("XDG_RUNTIME_DIR");
  // An absolute value is the socket path itself; a relative one without a runtime directory gives
  // an empty path, which UnixSocketAnswers refuses.
  const std::string socket = display[0] == '/' ? display : runtime.empty() ? "" : runtime + "/" + display;
  // With an error code, an unreadable directory counts as no plugin instead of throwing.
  std::error_code error;
  const bool plugin = std::filesystem::exists(platform_plugins + "/libqwayland-generic.so", error) ||
                      std::filesystem::exists(platform_plugins + "/libqwayland-egl.so", error);
  return plugin && UnixSocketAnswers(socket, false);
}

}  // namespace

DisplayCheck CheckDisplay(const std::string& platform_plugins) {
  DisplayCheck check;
  const std::string x11 = Environment("DISPLAY");
  const std::string wayland = Environment("WAYLAND_DISPLAY");
  if (!wayland.empty()) {
    check.named = "WAYLAND_DISPLAY=" + wayland;
    check.wayland = WaylandAnswers(wayland, platform_plugins);
  }
  if (!x11.empty()) {
    // With both set, the text reads like "WAYLAND_DISPLAY=wayland-0, DISPLAY=:0", whether or not
    // either answers.
    check.named = (check.named.empty() ? "" : check.named + ", ") + "DISPLAY=" + x11;
    check.x11 = XServerAnswers(x11);
  }
  return check;
}

}  // namespace ostrel
