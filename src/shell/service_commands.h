// The service commands of the shell, one group per file; register_shell_services (services.cpp)
// registers them all with the services they use.
#pragma once

#include "platform/notifier.h"
#include "shell/secrets.h"
#include "shell/services.h"

#include <memory>

namespace tavo {

class SqlService;

// sql.load, sql.execute, sql.select, sql.close (sql_service.cpp).
void register_sql_commands(SqlService* sql);
// http.fetch, http.fetch_cancel (fetch_commands.cpp).
void register_fetch_commands();
// notification.* (notification_commands.cpp).
void register_notification_commands(std::shared_ptr<platform::Notifier> notifier);
// secrets.protect, secrets.unprotect (secret_commands.cpp).
void register_secret_commands(std::shared_ptr<SecretStore> secrets);
// app.version, app.name, app.identifier, process.restart (app_commands.cpp).
void register_app_commands(const ServicesConfig& config);

}  // namespace tavo
