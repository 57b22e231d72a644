// Window-manager state that Qt does not keep by itself: "not in the taskbar / pager". On X11 the
// window manager may drop what the window carried before it was mapped (EWMH
// _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER); on Windows it is the tool-window style.
// Does nothing without a display or for a window id of 0.
#pragma once

#include <cstdint>

namespace tavo::platform {

// `window` is the native window id (X11 window, Windows HWND). Safe to call before and after the
// window is mapped; `mapped` says which.
void set_skip_taskbar(uint64_t window, bool skip, bool mapped);

}  // namespace tavo::platform
