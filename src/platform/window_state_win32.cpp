// Windows: a window stays out of the taskbar with WS_EX_TOOLWINDOW and without WS_EX_APPWINDOW.
// The taskbar reads the style when the window is shown; a shown window is told its frame changed.
#include "platform/window_state.h"

#include <windows.h>

namespace tavo::platform {

void set_skip_taskbar(uint64_t window, bool skip, bool mapped) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  if (!hwnd || !IsWindow(hwnd)) return;
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  style = skip ? ((style | WS_EX_TOOLWINDOW) & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW))
               : (style & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, style);
  if (mapped) {
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
}

}  // namespace tavo::platform
