// Operating-system notifications for the pages: permission state, a request for permission, and
// showing one notification with a title and a body. On Linux the freedesktop notification service
// over D-Bus shows them and permission always counts as granted; on Windows a tray balloon does.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tavo::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // "granted", "denied" or "default".
  virtual std::string permissionState() = 0;
  virtual std::string requestPermission() = 0;
  // Shows one notification; `done` runs exactly once (on any thread) with an empty text on
  // success, else the error text for the page. Never blocks the calling thread.
  virtual void show(const std::string& title, const std::string& body, std::function<void(std::string)> done) = 0;
};

// The notifier of this platform. `service` is the D-Bus name of the notification service
// (Linux only; normally "org.freedesktop.Notifications").
std::unique_ptr<Notifier> make_platform_notifier(const std::string& appName, const std::string& service);

// The error text of a notification that could not be shown, with the system's description.
inline std::string notification_failed_text(const std::string& detail) {
  return "Notifikasi gagal ditampilkan: " + detail;
}

}  // namespace tavo::platform
