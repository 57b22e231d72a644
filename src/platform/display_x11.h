// The X11 files' own connection to the display (not the one of the Qt side), opened once, on first
// use, from $DISPLAY; null without a display.
#pragma once

#include <X11/Xlib.h>

#include <functional>

namespace tavo::platform {

Display* x11_display();

// Sends `requests` on `d` and waits for the server to have handled them, with the X errors they
// cause counted instead of ending the program (what Xlib's default handler does); gives the count.
// For requests on windows that may be gone by then (another program's, or a window manager's).
int with_x_errors_counted(Display* d, const std::function<void()>& requests);

}  // namespace tavo::platform
