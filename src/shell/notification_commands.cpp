// notification.*: the permission state and showing one notification, through the platform notifier.
#include "core/shell_commands.h"
#include "core/command_args.h"
#include "shell/service_commands.h"

namespace tavo {

using nlohmann::json;

// Registers the notification commands. Each handler holds its own copy of the shared pointer,
// which keeps the notifier alive as long as the handler is registered.
void register_notification_commands(std::shared_ptr<platform::Notifier> notifier) {
  auto& reg = ShellCommandRegistry::instance();
  reg.add("notification.is_permission_granted", [notifier](const CommandCall& c, const json&) {
    // Only the exact state "granted" gives true; any other text gives false.
    c.answer(CommandAnswer::success(notifier->permissionState() == "granted"));
  });
  reg.add("notification.permission_state", [notifier](const CommandCall& c, const json&) {
    c.answer(CommandAnswer::success(notifier->permissionState()));
  });
  reg.add("notification.request_permission", [notifier](const CommandCall& c, const json&) {
    c.answer(CommandAnswer::success(notifier->requestPermission()));
  });
  reg.add("notification.show", [notifier](const CommandCall& c, const json& a) {
    const CommandArgs args(c.name, a);
    const std::string title = args.text("title");
    const std::string body = args.optText("body").value_or("");
    // The answer is copied because the notifier may report back after this handler has returned,
    // from another thread as well. An empty error text means the notification was shown, and a
    // missing body is sent as "".
    auto answer = c.answer;
    notifier->show(title, body, [answer](std::string error) {
      answer(error.empty() ? CommandAnswer::success(nullptr) : CommandAnswer::failure(std::move(error)));
    });
  });
}

}  // namespace tavo
