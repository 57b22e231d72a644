// Windows: the window region. A point outside it is not part of the window for hit-testing, so the
// pointer reaches the window below, whichever program it belongs to (answering HTTRANSPARENT to
// WM_NCHITTEST would pass it only to windows of this thread, and a layered window's transparent
// pixels depend on how the engine paints). The region limits the drawing too: callers include all
// they draw. The system owns a region once it is set.
#include "platform/input_region.h"

#include <windows.h>

namespace tavo::platform {

void set_input_region(uint64_t window, const std::optional<std::vector<InputRect>>& rects) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  if (!hwnd || !IsWindow(hwnd)) return;
  if (!rects) {
    SetWindowRgn(hwnd, nullptr, TRUE);
    return;
  }
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  if (!region) return;
  for (const InputRect& r : *rects) {
    if (r.width == 0 || r.height == 0) continue;
    HRGN part = CreateRectRgn(r.x, r.y, r.x + static_cast<int>(r.width), r.y + static_cast<int>(r.height));
    if (!part) continue;
    CombineRgn(region, region, part, RGN_OR);
    DeleteObject(part);
  }
  if (!SetWindowRgn(hwnd, region, TRUE)) DeleteObject(region);
}

}  // namespace tavo::platform
