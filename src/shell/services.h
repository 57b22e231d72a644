// The shell's services for the pages, registered as shell commands in ShellCommandRegistry.
//
// The shell's start-up calls register_shell_services() once, after the QApplication exists and
// before any window loads its page; it calls shutdown_shell_services() after the event loop ends
// (before the QApplication goes away). The page channel checks every call against the window
// grants before a handler runs; handlers answer through call.answer from whatever thread finishes
// the work (never blocking the GUI thread on SQL, HTTP, D-Bus or the keyring).
//
// Commands and their arguments (the page side is frontend/bridge/hostServices.ts):
//   sql.load      {db}                    -> db          ("sqlite:tavo.db" only; preloaded at start)
//   sql.execute   {db, query, values?}    -> {rowsAffected, lastInsertId}
//   sql.select    {db, query, values?}    -> [row, ...]  (rows as objects column -> value)
//   sql.close     {db?}                   -> true        (the window's own connection stays open
//                                                         until the program ends)
//                 Every window has its own connection and thread (see sql_bridge.h for what a
//                 connection refuses and its limits).
//   http.fetch    {rid?, url, method?, headers?, body?, timeoutMs?}
//                                         -> {status, url, headers, body}
//                 The whole exchange in one call: the body comes back as text with the status.
//   http.fetch_cancel {rid}               -> null        (aborts the caller's request `rid`)
//                 The grant names http.fetch_send, http.fetch_read_body and http.fetch_cancel_body
//                 are not used: no handler is registered under them.
//   notification.is_permission_granted {} -> bool
//   notification.permission_state {}      -> "granted" | "denied" | "default"
//   notification.request_permission {}    -> "granted" | "denied" | "default"
//   notification.show {title, body?}      -> null        (error text when no service shows it)
//   secrets.protect   {key, value}        -> stored text (a reference, or "" for an empty value)
//   secrets.unprotect {key, stored}       -> plain value
//   app.version / app.name / app.identifier {} -> text
//   process.restart {}                    -> null; starts a new instance, then ends this one
//
// Request ids (`rid`) are the page's own; the bridge keys them by the calling window's label, so a
// page can only cancel its own requests.
#pragma once

#include <string>
#include <vector>

namespace tavo {

struct ServicesConfig {
  // The application's configuration folder; tavo.db lives in it. Created when missing.
  std::string configDir;
  // Databases opened at start (only "sqlite:tavo.db" is known).
  std::vector<std::string> sqlPreload{"sqlite:tavo.db"};
  std::string productName = "Tavo Doroz";
  std::string version = TAVO_VERSION;
  std::string identifier = "com.tavo-doroz.app";
  // The freedesktop notification service's bus name (tests register a fake under another name).
  std::string notificationService = "org.freedesktop.Notifications";
  // The credential store's service name for the secrets.
  std::string keyringService = "com.tavo-doroz.app";
  // What process.restart starts: empty for this program with the arguments it was started with
  // (tests name another program and its arguments).
  std::vector<std::string> restartCommand;
};

// $XDG_CONFIG_HOME/com.tavo-doroz.app (else ~/.config/com.tavo-doroz.app) on Linux, the roaming
// application data folder (%APPDATA%\com.tavo-doroz.app) on Windows. UTF-8 text.
std::string default_config_dir(const std::string& identifier = "com.tavo-doroz.app");

// Registers every service command. Calling it again replaces the services (tests do that).
void register_shell_services(const ServicesConfig& config);

// Cancels running fetches, stops running SQL statements, fails the queued ones and closes the
// database.
void shutdown_shell_services();

}  // namespace tavo
