/*
 * Builds the services behind the shell commands, keeps them alive in one global and takes them
 * down again. Registration first ends any earlier set, then creates the new services, hands them
 * to the command groups and stores them last. Shutdown takes the set out of the global, so a
 * second call finds nothing and returns.
 */
#include "shell/services.h"

#include "core/shell_commands.h"
#include "core/utf8_text.h"
#include "platform/user_folders.h"
#include "shell/fetch_bridge.h"
#include "shell/service_commands.h"
#include "shell/sql_service.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace tavo {
namespace {

struct Services {
  std::unique_ptr<SqlService> sql;
  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<SecretStore> secrets;
};

std::mutex g_mutex;
std::unique_ptr<Services> g_services;

}  // namespace

std::string default_config_dir(const std::string& identifier) {
  std::filesystem::path base = utf8_path(platform::config_home());
  // Without a configuration home the folder goes under the system's temporary directory.
  if (base.empty()) base = std::filesystem::temp_directory_path();
  return utf8_text(base / utf8_path(identifier));
}

void register_shell_services(const ServicesConfig& config) {
  // On the first call there is nothing to end and this returns at once.
  shutdown_shell_services();
  auto services = std::make_unique<Services>();
  const std::string configDir = config.configDir.empty() ? default_config_dir(config.identifier) : config.configDir;
  services->sql = std::make_unique<SqlService>(configDir);
  services->sql->preload(config.sqlPreload);
  services->notifier = std::shared_ptr<platform::Notifier>(
      platform::make_platform_notifier(config.productName, config.notificationService));
  services->secrets = std::make_shared<SecretStore>(config.keyringService);

  // The SQL handlers get a raw pointer that g_services keeps valid; the notifier and secret store
  // are shared with their handlers.
  register_sql_commands(services->sql.get());
  register_fetch_commands();
  register_notification_commands(services->notifier);
  register_secret_commands(services->secrets);
  register_app_commands(config);

  std::lock_guard lock(g_mutex);
  g_services = std::move(services);
}

void shutdown_shell_services() {
  std::unique_ptr<Services> old;
  {
    // The lock covers only the move, so stopping the services never holds it.
    std::lock_guard lock(g_mutex);
    old = std::move(g_services);
  }
  if (!old) return;
  FetchBridge::instance().shutdown();
  old->sql->stop();
  // The registry's handlers still point at the old SQL service: take them out with it.
  auto& reg = ShellCommandRegistry::instance();
  // This must come before `old` goes out of scope, which destroys the SQL service.
  for (const char* name : {"sql.load", "sql.execute", "sql.select", "sql.close"}) {
    reg.add(name, [](const CommandCall& c, const nlohmann::json&) {
      c.answer(CommandAnswer::failure("the database service has ended"));
    });
  }
}

}  // namespace tavo
