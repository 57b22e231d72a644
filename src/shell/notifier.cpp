// The Windows notifier behind the Notifier interface (Linux: src/platform/notifier_dbus.cpp).
#ifdef _WIN32

#include "shell/notifier.h"

#include "platform/notifier_win32.h"

#include <thread>

namespace tavo {
namespace {

class Win32Notifier : public Notifier {
 public:
  explicit Win32Notifier(std::string appName) : appName_(std::move(appName)) {}
  // Windows asks no permission of a desktop program before it shows a notification.
  std::string permissionState() override { return "granted"; }
  std::string requestPermission() override { return "granted"; }
  void show(const std::string& title, const std::string& body, std::function<void(std::string)> done) override {
    std::thread([appName = appName_, title, body, done] {
      std::string error;
      if (win32::show_balloon(appName, title, body, &error)) {
        done({});
      } else {
        done(notification_failed_text(error));
      }
    }).detach();
  }

 private:
  std::string appName_;
};

}  // namespace

std::unique_ptr<Notifier> make_platform_notifier(const std::string& appName, const std::string&) {
  return std::make_unique<Win32Notifier>(appName);
}

}  // namespace tavo

#endif  // _WIN32
