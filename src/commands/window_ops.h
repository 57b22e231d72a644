// The window and event commands of the shell family for the pages: "window.*" (queries and the
// ten window operations) and "event.emit" / "event.emit_to". Window operations do not fail toward
// the page: any error, a bad argument included, resolves with null.
//
// Arguments: every window command works on the caller's own window; a "label" naming any other
// window is refused with an error. window.set_size {width, height} (logical pixels, at most the
// size of the virtual desktop); window.set_position {x, y}
// (physical pixels); window.set_always_on_top / window.set_skip_taskbar {value}.
// Results (physical pixels): outer/inner_position {x, y}; outer/inner_size {width, height};
// scale_factor (number); is_visible (boolean); cursor_position {x, y}; primary_monitor and
// current_monitor a monitor or null; available_monitors a list of monitors; a monitor is
// {name, position {x, y}, size {width, height}, workArea {position, size}, scaleFactor}.
#pragma once

namespace tavo {

void register_window_and_event_commands();

}  // namespace tavo
