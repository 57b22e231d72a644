// Where the fox window stands at start: the bottom right of the primary monitor's work area,
// 24 px from its right edge and 8 px above its bottom edge, never left of or above the work area.
// The fox page moves it to its saved place once it has loaded. Nothing happens without a fox
// window, a primary monitor or the window's size.
#pragma once

#include "core/app_handle.h"

namespace tavo {

void place_fox_at_start(AppHandle& app);

}  // namespace tavo
