#include "lib/app.h"

#include "commands/window_ops.h"
#include "config/app_config.h"
#include "lib/dispatcher.h"
#include "lib/engine_switches.h"
#include "lib/fox_placement.h"
#include "lib/test_hooks.h"
#include "lib/tray.h"
#include "lib/window_hooks.h"
#include "platform/global_shortcut.h"
#include "platform/process_runner.h"
#include "shell/asset_scheme.h"
#include "shell/asset_table.h"
#include "shell/services.h"
#include "shell/shell_app.h"
#include "shell/updater.h"

#if defined(_WIN32)
#include <QAbstractNativeEventFilter>
#endif
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

// The program's own Qt resources (tray image, window icon) live in a static library: pull them in.
static void init_program_resources() { Q_INIT_RESOURCE(resources); }

namespace tavo {

namespace {

void handle_quick_add_shortcut(AppHandle& app, const platform::KeyCombo& combo, platform::KeyState state) {
  const Shortcut reported{combo.ctrl, combo.shift, combo.alt, combo.meta,
                          combo.key == ' ' ? kKeySpace : int(combo.key)};
  on_quick_add_shortcut(app, reported, state == platform::KeyState::Pressed);
}

std::unique_ptr<platform::GlobalShortcuts> g_shortcuts;

#if defined(_WIN32)
// Windows delivers the hot keys as messages of the GUI thread's queue: hand them to the shortcuts.
class ShortcutMessages : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    return type == "windows_generic_MSG" && g_shortcuts && g_shortcuts->handleNativeMessage(message);
  }
};
#endif

}  // namespace

std::string setup_app(AppHandle& app, QObject* owner) {
  // 1-4. The tray image, menu and icon.
  if (std::string error = create_tray(app, owner); !error.empty()) return error;
  // 5. The fox at the bottom right of the primary work area.
  place_fox_at_start(app);
  // 6. Ctrl+Shift+Space; a combination held by another program is ignored.
  if (g_shortcuts) {
    g_shortcuts->add(platform::KeyCombo{true, true, false, false, ' '},
                     [&app](const platform::KeyCombo& combo, platform::KeyState state) {
                       handle_quick_add_shortcut(app, combo, state);
                     });
  }
  return {};
}

namespace {

QString data_dir(const AppContext& ctx) {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return QDir(base).filePath(QString::fromStdString(ctx.app.identifier));
}

[[noreturn]] void fatal(const std::string& error) {
  std::fprintf(stderr, "error while running Tavo Doroz: %s\n", error.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int run_app(int argc, char** argv) {
  // Before the program sets anything for itself: the programs it starts (the shell and git runs)
  // get the environment it was started with, not its own engine switches, and never the test
  // build's own settings.
  platform::keep_start_environment({"TAVO_TEST_"});
  append_engine_flags();
  register_app_scheme();
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication qapp(argc, argv);
  init_program_resources();
  const AppContext& ctx = build_app_context();
  QApplication::setApplicationName(QString::fromStdString(ctx.app.productName));
  QApplication::setApplicationVersion(QString::fromStdString(ctx.app.version));
  QApplication::setOrganizationDomain(QStringLiteral("tavo-doroz.app"));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tavo/window-icon.png")));

  std::unique_ptr<ShellApp> shell;
  try {
    // Platform services, in order: SQL bridge, notifications, HTTP fetch bridge (one registration),
    // the updater, process control (with the services), then global shortcuts.
    ServicesConfig services;
    services.configDir = default_config_dir(ctx.app.identifier);
    services.sqlPreload = ctx.plugins.sqlPreload;
    services.productName = ctx.app.productName;
    services.version = updater::current_version();  // the build's version; a test build may stand in another
    services.identifier = ctx.app.identifier;
    register_shell_services(services);
    updater::register_commands();
    g_shortcuts = platform::make_global_shortcuts();
#if defined(_WIN32)
    static ShortcutMessages shortcutMessages;
    qapp.installNativeEventFilter(&shortcutMessages);
#endif
    register_window_and_event_commands();
#if defined(TAVO_TEST_BUILD)
    register_test_hooks();
#endif
    // The application from the configuration.
    if (!ctx.devUrl && !find_asset("/index.html")) throw std::runtime_error("the embedded pages have no /index.html");
    // The shell routes plain-named calls to the command table and close requests to the window hook.
    shell = std::make_unique<ShellApp>(ctx, data_dir(ctx),
                                       ShellHooks{.plainCommands = dispatch_command, .closeRequest = hide_on_close});
  } catch (const std::exception& e) {
    fatal(e.what());
  }

  // When the loop is ready: the windows, then the setup step.
  QTimer::singleShot(0, shell.get(), [&shell] {
    shell->createWindows();
    const std::string error = setup_app(*shell, shell.get());
    if (!error.empty()) fatal(error);
  });
  const int code = QApplication::exec();
  if (g_shortcuts) g_shortcuts->removeAll();
  g_shortcuts.reset();
  shell.reset();
  shutdown_shell_services();
  return code;
}

}  // namespace tavo
