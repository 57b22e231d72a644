// Decisions behind the window hooks, the quick-add shortcut and the tray, free of Qt so they can
// be tested without a display. Program start wires them to the real objects:
//   - should_hide_on_close / hide_on_close: the close request of a window (main, chat, quick_add
//     hide instead of closing; the fox window closes), given to the shell as its close hook
//     (shell/shell_hooks.h);
//   - is_quick_add_shortcut / on_quick_add_shortcut: the global-shortcut handler (Ctrl+Shift+Space,
//     on press only);
//   - tray_menu_items: the tray menu's 11 entries, in order (ids, texts, the two separators), plus
//     kTrayIconId / kTrayTooltip;
//   - on_tray_menu_action: every menu item's action, by menu id (connect QSystemTrayIcon's menu
//     actions to it);
//   - on_tray_icon_event: the icon's own clicks (only a left-button release opens the main window).
#pragma once

#include "core/app_handle.h"

#include <string>
#include <vector>

namespace tavo {

// True for the windows whose close request is turned into hiding: main, chat and quick_add.
bool should_hide_on_close(const std::string& label);

// Called on a close request: hides the window and returns true (the close must be prevented) for
// the windows above; returns false and does nothing for any other (the close goes ahead).
bool hide_on_close(ShellWindow& window);

// A key combination as the global-shortcut service reports it. `key` uses the common code of the
// key: 0x20 for Space (the same value as Qt::Key_Space, X11's XK_space and Windows' VK_SPACE).
struct Shortcut {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  int key = 0;
  bool operator==(const Shortcut&) const = default;
};

inline constexpr int kKeySpace = 0x20;
// Ctrl+Shift+Space, the only global shortcut of the program.
inline constexpr Shortcut kQuickAddShortcut{true, true, false, false, kKeySpace};

// True only for a press of exactly Ctrl+Shift+Space (no other modifier, not the release).
bool is_quick_add_shortcut(const Shortcut& shortcut, bool pressed);

// The global-shortcut handler: opens the quick-add window on a press of Ctrl+Shift+Space.
void on_quick_add_shortcut(AppHandle& app, const Shortcut& shortcut, bool pressed);

// ---------------------------------------------------------------------------------------------
// Tray.

inline constexpr const char* kTrayIconId = "tavo-tray";
inline constexpr const char* kTrayTooltip = "Tavo Doroz";

struct TrayMenuItem {
  std::string id;    // empty for a separator
  std::string text;  // empty for a separator
  bool separator = false;
};

// The menu in order: 9 items and the separator at positions 4 and 9.
const std::vector<TrayMenuItem>& tray_menu_items();

// Performs the action of the chosen menu item; unknown ids do nothing. Failed event sends are
// dropped and the action's other steps still run.
void on_tray_menu_action(AppHandle& app, const std::string& menuId);

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  TrayMouseButton button = TrayMouseButton::Left;  // for clicks
  TrayButtonState state = TrayButtonState::Up;     // for clicks
};

// A left-button click released on the icon opens the main window; every other event does nothing
// (the right button opens the menu by the tray's own default).
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

}  // namespace tavo
