// The tray icon and its menu, wired to the tray decisions of lib/window_hooks: every menu item
// runs on_tray_menu_action with its id; the icon's clicks go to on_tray_icon_event.
#pragma once

#include "core/app_handle.h"

#include <string>

class QMenu;
class QObject;
class QSystemTrayIcon;

namespace tavo {

// Builds and shows the tray (icon owned by `owner`, the menu deleted with it). Empty on success,
// else the error text.
std::string create_tray(AppHandle& app, QObject* owner);

// The program's tray icon and menu once create_tray has made them, else nullptr (the test hooks
// work them).
QSystemTrayIcon* program_tray_icon();
QMenu* program_tray_menu();

}  // namespace tavo
