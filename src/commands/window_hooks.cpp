/*
 * Turns close requests, the quick-add shortcut and tray input into window commands or events for
 * the pages. A close request for one of the three kept windows becomes a hide, and the boolean
 * result tells the caller whether that happened. Tray ids run through one chain of comparisons
 * that ends in a table lookup for the size entries, so a menu entry works only when its id is
 * spelled the same in the list and in the chain or table.
 */
#include "commands/window_hooks.h"

#include "commands/command_bodies.h"

namespace tavo {

bool should_hide_on_close(const std::string& label) {
  return label == "main" || label == "chat" || label == "quick_add";
}

bool hide_on_close(ShellWindow& window) {
  // On false the window is untouched and the close is left to the caller. A hide that fails still
  // returns true.
  if (!should_hide_on_close(window.label())) return false;
  (void)window.hide();
  return true;
}

bool is_quick_add_shortcut(const Shortcut& shortcut, bool pressed) { return pressed && shortcut == kQuickAddShortcut; }

void on_quick_add_shortcut(AppHandle& app, const Shortcut& shortcut, bool pressed) {
  if (is_quick_add_shortcut(shortcut, pressed)) open_quick_add(app);
}

const std::vector<TrayMenuItem>& tray_menu_items() {
  static const std::vector<TrayMenuItem> items{
      {"open_today", "Open Today", false},
      {"quick_add", "Quick Add Todo", false},
      {"check_now", "Check Progress Now", false},
      {"", "", true},
      {"fox_toggle", "Fox: Show / Hide", false},
      {"fox_taskbar", "Fox Size: Taskbar", false},
      {"fox_small", "Fox Size: Desktop", false},
      {"fox_big", "Fox Size: Big", false},
      {"", "", true},
      {"pause_nudges", "Pause Nudges 1h", false},
      {"quit", "Quit", false},
  };
  return items;
}

namespace {

// The fox window sizes of the three size modes, in logical pixels (the pages keep the same table).
struct FoxSizeItem {
  const char* menuId;
  const char* mode;
  double width;
  double height;
};
constexpr FoxSizeItem kFoxSizeItems[] = {
    {"fox_taskbar", "taskbar", 96, 64},
    {"fox_small", "small", 136, 118},
    {"fox_big", "big", 264, 228},
};

constexpr int kPauseMinutes = 60;

}  // namespace

void on_tray_menu_action(AppHandle& app, const std::string& menuId) {
  if (menuId == "open_today") {
    open_main(app);
  } else if (menuId == "quick_add") {
    open_quick_add(app);
  } else if (menuId == "check_now") {
    (void)app.emitTo("main", "tray://check_now", nullptr);
    open_main(app);
  } else if (menuId == "fox_toggle") {
    show_fox(app, !is_fox_visible(app));
  } else if (menuId == "pause_nudges") {
    (void)app.emitTo("main", "tray://pause_nudges", kPauseMinutes);
  } else if (menuId == "quit") {
    app.requestExit(0);
  } else {
    // An id found neither above nor in this table does nothing.
    for (const FoxSizeItem& item : kFoxSizeItems) {
      if (menuId == item.menuId) {
        // The window is resized before the pages hear of the mode: "fox_small" sets 136 by 118,
        // then sends "small".
        set_fox_size(app, item.width, item.height);
        (void)app.emitAll("fox://size", item.mode);
        return;
      }
    }
  }
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  // Only the release counts, so one press and release opens the window once.
  if (event.kind == TrayIconEventKind::Click && event.button == TrayMouseButton::Left &&
      event.state == TrayButtonState::Up) {
    open_main(app);
  }
}

}  // namespace tavo
