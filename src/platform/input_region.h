// The part of a window that takes the pointer. Outside it, presses, moves and the wheel go to
// whatever lies below the window on the screen (another window of this program or of any other);
// what the window draws there is not changed. On X11 this is the window's input shape; on Windows
// the window region (which also limits the drawing to it, so callers include all they draw).
// Does nothing without a display or for a window id of 0.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tavo::platform {

// A rectangle of the window in physical pixels from its top-left corner.
struct InputRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// `window` is the native window id (X11 window, Windows HWND). `rects` nothing: the whole window
// takes the pointer again; an empty list: no part of it does.
void set_input_region(uint64_t window, const std::optional<std::vector<InputRect>>& rects);

}  // namespace tavo::platform
