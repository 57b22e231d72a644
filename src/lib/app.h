// Program start and the setup step.
//
// run_app: engine switches and the app scheme, the QApplication, the platform services in order
// (SQL bridge, notifications, HTTP fetch bridge, updater, process control, global shortcuts), the
// application built from the configuration, then the event loop. When the loop is ready the four
// windows are created and setup_app runs once: tray icon and menu, fox placement, Ctrl+Shift+Space.
#pragma once

#include "core/app_handle.h"

#include <string>

class QObject;

namespace tavo {

int run_app(int argc, char** argv);

// The setup step: tray (icon owned by `owner`, see lib/tray.h), fox placement, the quick-add
// shortcut. Empty on success, else the error text.
std::string setup_app(AppHandle& app, QObject* owner);

}  // namespace tavo
