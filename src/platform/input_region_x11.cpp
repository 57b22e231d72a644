// X11: the input shape of the Shape extension (version 1.1).
//
// A window manager puts the window in frames of its own; one that does not pass the window's input
// shape on to them (icewm, for one) leaves its frames taking the pointer all over the window. So the
// frames that start at the window's own corner (no border or title bar left of it or above it: the
// window manager's wrappers around an undecorated window) get the same shape. A decorated frame
// and everything above it are left alone.
#include "platform/input_region.h"
#include "platform/display_x11.h"

#include <X11/extensions/shape.h>

#include <algorithm>
#include <limits>

namespace tavo::platform {

namespace {

short to_short(int32_t v) {
  return static_cast<short>(std::clamp<int32_t>(v, std::numeric_limits<short>::min(), std::numeric_limits<short>::max()));
}

unsigned short to_ushort(uint32_t v) {
  return static_cast<unsigned short>(std::min<uint32_t>(v, std::numeric_limits<unsigned short>::max()));
}

void shape(Display* d, Window w, const std::optional<std::vector<XRectangle>>& rects) {
  if (!rects) {
    // No mask: the input shape is the whole window again.
    XShapeCombineMask(d, w, ShapeInput, 0, 0, None, ShapeSet);
  } else {
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, const_cast<XRectangle*>(rects->data()),
                            static_cast<int>(rects->size()), ShapeSet, Unsorted);
  }
}

// The window manager's frames around `w` that start at its corner, innermost first.
std::vector<Window> flush_frames(Display* d, Window w) {
  std::vector<Window> frames;
  Window current = w;
  for (int depth = 0; depth < 8; ++depth) {
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, current, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == None || parent == root) break;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, w, parent, 0, 0, &x, &y, &child) || x != 0 || y != 0) break;
    frames.push_back(parent);
    current = parent;
  }
  return frames;
}

}  // namespace

void set_input_region(uint64_t window, const std::optional<std::vector<InputRect>>& rects) {
  Display* d = x11_display();
  if (!d || window == 0) return;
  int event = 0, error = 0;
  if (!XShapeQueryExtension(d, &event, &error)) return;
  const Window w = static_cast<Window>(window);
  std::optional<std::vector<XRectangle>> list;
  if (rects) {
    list.emplace();
    for (const InputRect& r : *rects) {
      if (r.width == 0 || r.height == 0) continue;
      list->push_back(XRectangle{to_short(r.x), to_short(r.y), to_ushort(r.width), to_ushort(r.height)});
    }
  }
  // The window and its frames may be gone meanwhile (a window manager remaps, the window closes).
  with_x_errors_counted(d, [&] {
    shape(d, w, list);
    for (Window frame : flush_frames(d, w)) shape(d, frame, list);
  });
}

}  // namespace tavo::platform
