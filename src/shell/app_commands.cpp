// app.version, app.name, app.identifier, and process.restart (a new instance, then this one ends).
#include "core/app_handle.h"
#include "core/shell_commands.h"
#include "platform/descriptors.h"
#include "shell/service_commands.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QStringList>

namespace tavo {
namespace {

using nlohmann::json;

// Runs `fn` on the GUI thread (the thread of the QCoreApplication).
bool post_to_gui(std::function<void()> fn) {
  // Without an application object `fn` is dropped unrun, and false tells the caller to answer for
  // itself.
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  // Queued even when called on the GUI thread, so `fn` runs after the caller has returned; true
  // means posted, not done.
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  return true;
}

}  // namespace

void register_app_commands(const ServicesConfig& config) {
  auto& reg = ShellCommandRegistry::instance();
  // The handlers capture copies, so they do not depend on `config` outliving this call.
  const std::string name = config.productName, version = config.version, identifier = config.identifier;
  reg.add("app.version", [version](const CommandCall& c, const json&) { c.answer(CommandAnswer::success(version)); });
  reg.add("app.name", [name](const CommandCall& c, const json&) { c.answer(CommandAnswer::success(name)); });
  reg.add("app.identifier",
          [identifier](const CommandCall& c, const json&) { c.answer(CommandAnswer::success(identifier)); });

  const std::vector<std::string> restartCommand = config.restartCommand;
  reg.add("process.restart", [restartCommand](const CommandCall& c, const json&) {
    // Copied out of `c`, a reference that the queued lambda could outlive.
    auto answer = c.answer;
    AppHandle* app = c.app;
    const bool posted = post_to_gui([answer, app, restartCommand] {
      QString program = QCoreApplication::applicationFilePath();
      // The first argument is the program's own name, which startDetached takes separately.
      QStringList arguments = QCoreApplication::arguments().mid(1);
      // A configured command replaces both: {"run", "--a", "b"} gives program "run" with arguments
      // "--a" and "b".
      if (!restartCommand.empty()) {
        program = QString::fromStdString(restartCommand.front());
        arguments.clear();
        for (size_t i = 1; i < restartCommand.size(); ++i) arguments << QString::fromStdString(restartCommand[i]);
      }
      platform::close_descriptors_on_exec();
      // When the start fails, this instance answers and keeps running.
      if (!QProcess::startDetached(program, arguments)) {
        answer(CommandAnswer::failure("Gagal memulai ulang aplikasi: program baru tidak bisa dijalankan."));
        return;
      }
      // Answered before the exit is requested, while the event loop is still running.
      answer(CommandAnswer::success(nullptr));
      if (app) {
        app->requestExit(0);
      } else {
        QCoreApplication::exit(0);
      }
    });
    // The lambda was never queued, so this is the only answer the call gets.
    if (!posted) answer(CommandAnswer::failure("Gagal memulai ulang aplikasi: tidak ada event loop."));
  });
}

}  // namespace tavo
