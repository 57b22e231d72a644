// Notifications on Windows: a balloon of a notification-area icon of its own, owned by a hidden
// window on a thread of its own. Free of Qt.
#pragma once

#include <string>

namespace tavo::win32 {

// Shows one notification (texts in UTF-8). False, with the system's description in `error`, when
// the icon or the balloon could not be shown.
bool show_balloon(const std::string& appName, const std::string& title, const std::string& body, std::string* error);

}  // namespace tavo::win32
