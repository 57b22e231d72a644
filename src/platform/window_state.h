// Window-manager state that Qt does not expose on X11: "not in the taskbar / pager" (EWMH
// _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER). Does nothing without an X display.
#pragma once

#include <cstdint>

namespace tavo::platform {

// `window` is the native X window id. Safe to call before and after the window is mapped.
void set_skip_taskbar(uint64_t window, bool skip, bool mapped);

}  // namespace tavo::platform
