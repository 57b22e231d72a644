/*
 * Turns close requests, shortcut presses and tray choices into calls on the windows and the app
 * handle. The predicates only decide; the handlers act on the answer. Menu entries and their
 * actions are tied together by the id string alone, so an id changed in tray_menu_items must
 * change in on_tray_menu_action too.
 */
#include "lib/window_hooks.h"

#include "commands/command_bodies.h"
#include "config/windows.h"

#include <string_view>

namespace tavo {

bool should_hide_on_close(const std::string& label) {
  return label == kMainLabel || label == kChatLabel || label == kQuickAddLabel;
}

// The result of hide() is dropped: even when hiding fails the answer is true, and the close stays
// prevented.
bool hide_on_close(ShellWindow& window) {
  if (!should_hide_on_close(window.label())) return false;
  (void)window.hide();
  return true;
}

bool is_quick_add_shortcut(const Shortcut& shortcut, bool pressed) { return pressed && shortcut == kQuickAddShortcut; }

void on_quick_add_shortcut(AppHandle& app, const Shortcut& shortcut, bool pressed) {
  if (is_quick_add_shortcut(shortcut, pressed)) open_quick_add(app);
}

// Built on the first call and kept for the whole run, so the returned reference stays valid.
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

// Has to agree with the "1h" in the menu text.
constexpr int kPauseMinutes = 60;
// The Fox Size items are "fox_" and the size mode.
constexpr std::string_view kFoxSizeItemPrefix = "fox_";

}  // namespace

void on_tray_menu_action(AppHandle& app, const std::string& menuId) {
  if (menuId == "open_today") {
    open_main(app);
  } else if (menuId == "quick_add") {
    open_quick_add(app);
  } else if (menuId == "check_now") {
    (void)app.emitTo(kMainLabel, "tray://check_now", nullptr);
    open_main(app);
  } else if (menuId == "fox_toggle") {
    show_fox(app, !is_fox_visible(app));
  } else if (menuId == "pause_nudges") {
    (void)app.emitTo(kMainLabel, "tray://pause_nudges", kPauseMinutes);
  } else if (menuId == "quit") {
    app.requestExit(0);
  } else if (menuId.starts_with(kFoxSizeItemPrefix)) {
    // "fox_small" leaves "small", which is looked up in kFoxWindowSizes. "fox_toggle" shares the
    // prefix and must therefore be tested before this branch. A mode not in the table does
    // nothing.
    const std::string_view mode = std::string_view(menuId).substr(kFoxSizeItemPrefix.size());
    for (const FoxWindowSize& size : kFoxWindowSizes) {
      if (mode == size.mode) {
        // The window is resized before the pages hear of the new mode.
        set_fox_size(app, size.width, size.height);
        (void)app.emitAll("fox://size", size.mode);
        return;
      }
    }
  }
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEventKind::Click && event.button == TrayMouseButton::Left &&
      event.state == TrayButtonState::Up) {
    open_main(app);
  }
}

}  // namespace tavo
