#pragma once

#include <string>

namespace ostrel {

// The display the environment names for the window, and whether it can be opened now: a stale DISPLAY
// (an ended ssh -X, a cron line naming :0 after the session ended) or a WAYLAND_DISPLAY without its
// compositor must not take the program down when the window system plugin fails to connect.
struct DisplayCheck {
  std::string named;     // what the environment names ("DISPLAY=:77"), empty when nothing is named
  bool x11 = false;      // the X server DISPLAY names answers
  bool wayland = false;  // the compositor WAYLAND_DISPLAY names answers, and Qt has its plugin
  // The window system plugin to use when only one of the named answers; empty to leave Qt its choice.
  std::string OnlyPlatform() const { return x11 == wayland ? "" : x11 ? "xcb" : "wayland"; }
};

// Checks DISPLAY (the X server's socket, then a connection with its authorization through libxcb when that
// is at hand) and WAYLAND_DISPLAY (the compositor's socket, and the Wayland plugin in `platform_plugins`),
// each waiting at most two seconds.
DisplayCheck CheckDisplay(const std::string& platform_plugins);

}  // namespace ostrel
