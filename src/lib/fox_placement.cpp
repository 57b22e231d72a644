#include "lib/fox_placement.h"

#include "config/windows.h"

#include <cstdint>

namespace tavo {

namespace {
constexpr int32_t kRightMargin = 24;
constexpr int32_t kBottomMargin = 8;

// Physical sizes are unsigned 32-bit; the position arithmetic is signed 32-bit, wrapping like the
// window system's own coordinates rather than overflowing.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
}  // namespace

void place_fox_at_start(AppHandle& app) {
  ShellWindow* w = app.window(kFoxLabel);
  if (!w) return;
  const std::optional<Monitor> primary = app.primaryMonitor();
  if (!primary) return;
  const Rect& area = primary->workArea;
  const std::optional<PhysicalSize> outer = w->outerSize();
  if (!outer) return;

  int32_t x = wrap32(int64_t{area.x} + wrap32(area.width) - wrap32(outer->width) - kRightMargin);
  if (x < area.x) x = area.x;
  int32_t y = wrap32(int64_t{area.y} + wrap32(area.height) - wrap32(outer->height) - kBottomMargin);
  if (y < area.y) y = area.y;
  (void)w->setPhysicalPosition(x, y);
}

}  // namespace tavo
