// The X11 probe: _NET_ACTIVE_WINDOW on the root window, the title from _NET_WM_NAME (UTF-8) or
// WM_NAME, the program from _NET_WM_PID and /proc/<pid>/exe, the idle time from the screen-saver
// extension. Used on Linux; exposed here so tests can point it at a display of their own.
#pragma once

#include "activity/active_window_probe.h"

#include <string>

struct _XDisplay;

namespace tavo {

class X11ActiveWindowProbe : public ActiveWindowProbe {
 public:
  // `displayName` empty: the DISPLAY of the environment; in a Wayland session (WAYLAND_DISPLAY set,
  // or XDG_SESSION_TYPE "wayland") the probe then reads nothing and gives the empty record.
  explicit X11ActiveWindowProbe(std::string displayName = {});
  // Opens its own connection for the call and closes it again: nothing is left behind between
  // polls, and a display that went away simply gives the empty record.
  ActiveWindowInfo read() override;

  // Title and program of one window on an open connection (idleMs stays 0). An id that names no
  // window (one closed a moment ago) gives empty texts; X errors never end the program.
  static ActiveWindowInfo describe_window(_XDisplay* display, unsigned long window);

 private:
  std::string displayName_;
};

}  // namespace tavo
