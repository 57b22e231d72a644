// secrets.protect and secrets.unprotect: secret settings kept in the system's credential store.
#include "core/shell_commands.h"
#include "core/command_args.h"
#include "shell/service_commands.h"

namespace tavo {

using nlohmann::json;

// Registers the two secret commands, which share one SecretStore through the captured pointer.
void register_secret_commands(std::shared_ptr<SecretStore> secrets) {
  auto& reg = ShellCommandRegistry::instance();
  // Adapts an answer function to SecretDone: the one string is the result when `ok` is true and
  // the error text when it is false. The answer is held by value, because the keychain job
  // finishes after the handler has returned.
  auto secretDone = [](std::function<void(CommandAnswer)> answer) {
    return [answer](bool ok, std::string v) {
      answer(ok ? CommandAnswer::success(std::move(v)) : CommandAnswer::failure(std::move(v)));
    };
  };
  reg.add("secrets.protect", [secrets, secretDone](const CommandCall& c, const json& a) {
    const CommandArgs args(c.name, a);
    const std::string key = args.text("key");
    const std::string value = args.text("value");
    secrets->protect(key, value, secretDone(c.answer));
  });
  reg.add("secrets.unprotect", [secrets, secretDone](const CommandCall& c, const json& a) {
    const CommandArgs args(c.name, a);
    const std::string key = args.text("key");
    const std::string stored = args.text("stored");
    secrets->unprotect(key, stored, secretDone(c.answer));
  });
}

}  // namespace tavo
