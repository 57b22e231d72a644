#include "lib/app.h"

#include "config/app_config.h"
#include "lib/command_bodies.h"
#include "platform/global_shortcut.h"
#include "shell/asset_scheme.h"
#include "shell/asset_table.h"
#include "shell/services.h"
#include "shell/shell_app.h"
#include "shell/shell_commands.h"
#include "shell/updater.h"
#include "shell/window_ops.h"

#include "lib/window_hooks.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

// The program's own Qt resources (tray image, window icon) live in a static library: pull them in.
static void init_program_resources() { Q_INIT_RESOURCE(resources); }

namespace tavo {

void on_tray_menu_event(AppHandle& app, const std::string& menuId) { on_tray_menu_action(app, menuId); }

namespace {

// Qt reports finished clicks, not separate button changes: Trigger is the left click (delivered as
// the left button's release), Context the right, MiddleClick the middle; DoubleClick a double click.
std::optional<TrayIconEvent> tray_event_from(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return TrayIconEvent{TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Up};
    case QSystemTrayIcon::Context:
      return TrayIconEvent{TrayIconEventKind::Click, TrayMouseButton::Right, TrayButtonState::Up};
    case QSystemTrayIcon::MiddleClick:
      return TrayIconEvent{TrayIconEventKind::Click, TrayMouseButton::Middle, TrayButtonState::Up};
    case QSystemTrayIcon::DoubleClick:
      return TrayIconEvent{TrayIconEventKind::DoubleClick, TrayMouseButton::Left, TrayButtonState::Up};
    default:
      return std::nullopt;
  }
}

void handle_quick_add_shortcut(AppHandle& app, const KeyCombo& combo, KeyState state) {
  const Shortcut reported{combo.ctrl, combo.shift, combo.alt, combo.meta, combo.key == ' ' ? kKeySpace : int(combo.key)};
  on_quick_add_shortcut(app, reported, state == KeyState::Pressed);
}

std::unique_ptr<GlobalShortcuts> g_shortcuts;

#if defined(TAVO_TEST_BUILD)
QPointer<QMenu> g_trayMenu;
QPointer<QSystemTrayIcon> g_trayIcon;

// Test builds only: lets end-to-end tests work the tray from a page.
void register_test_hooks() {
  auto& r = ShellCommandRegistry::instance();
  r.add("test.tray_menu", [](const CommandCall& call, const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("id") || !args["id"].is_string()) {
      call.answer(CommandAnswer::failure("id must be a text"));
      return;
    }
    // Through the real menu action when there is one, so the wiring is exercised too.
    const std::string id = args["id"].get<std::string>();
    QAction* hit = nullptr;
    if (g_trayMenu) {
      for (QAction* a : g_trayMenu->actions()) {
        if (a->objectName().toStdString() == id) hit = a;
      }
    }
    if (hit) hit->trigger();
    else if (call.app) on_tray_menu_event(*call.app, id);
    call.answer(CommandAnswer::success(nullptr));
  });
  r.add("test.tray_icon", [](const CommandCall& call, const nlohmann::json& args) {
    const std::string reason = args.is_object() ? args.value("reason", std::string()) : std::string();
    if (g_trayIcon) {
      QSystemTrayIcon::ActivationReason r = QSystemTrayIcon::Unknown;
      if (reason == "trigger") r = QSystemTrayIcon::Trigger;
      else if (reason == "context") r = QSystemTrayIcon::Context;
      else if (reason == "middle") r = QSystemTrayIcon::MiddleClick;
      else if (reason == "double") r = QSystemTrayIcon::DoubleClick;
      emit g_trayIcon->activated(r);
    }
    call.answer(CommandAnswer::success(nullptr));
  });
  r.add("test.tray_state", [](const CommandCall& call, const nlohmann::json&) {
    nlohmann::json out = {{"exists", bool(g_trayIcon)}};
    if (g_trayIcon) {
      out["tooltip"] = g_trayIcon->toolTip().toStdString();
      out["id"] = g_trayIcon->objectName().toStdString();
      out["visible"] = g_trayIcon->isVisible();
      out["iconSize"] = {g_trayIcon->icon().availableSizes().value(0).width(),
                         g_trayIcon->icon().availableSizes().value(0).height()};
    }
    nlohmann::json items = nlohmann::json::array();
    if (g_trayMenu) {
      for (QAction* a : g_trayMenu->actions()) {
        items.push_back({{"id", a->objectName().toStdString()},
                         {"text", a->text().toStdString()},
                         {"separator", a->isSeparator()},
                         {"enabled", a->isEnabled()}});
      }
    }
    out["menu"] = items;
    call.answer(CommandAnswer::success(out));
  });
}
#endif

}  // namespace

std::string setup_app(AppHandle& app, QObject* owner) {
  // 1. The tray image.
  QImage image;
  if (!image.load(QStringLiteral(":/tavo/tray-icon.png"), "PNG") || image.isNull()) {
    return "the tray image could not be decoded";
  }
  // 2-3. The menu, in the order of the table.
  auto* menu = new QMenu();
  QObject::connect(owner, &QObject::destroyed, menu, [menu] { delete menu; });
  for (const TrayMenuItem& e : tray_menu_items()) {
    if (e.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(QString::fromStdString(e.text));
    a->setObjectName(QString::fromStdString(e.id));
    a->setEnabled(true);
    const std::string id = e.id;
    QObject::connect(a, &QAction::triggered, owner, [&app, id] { on_tray_menu_event(app, id); });
  }
  if (menu->actions().size() != static_cast<qsizetype>(tray_menu_items().size())) {
    return "the tray menu could not be built";
  }
  // 4. The icon: menu on the right button (the tray's default), our handler for clicks.
  auto* tray = new QSystemTrayIcon(QIcon(QPixmap::fromImage(image)), owner);
  tray->setObjectName(QString::fromLatin1(kTrayIconId));
  tray->setToolTip(QString::fromLatin1(kTrayTooltip));
  tray->setContextMenu(menu);
  QObject::connect(tray, &QSystemTrayIcon::activated, owner, [&app](QSystemTrayIcon::ActivationReason reason) {
    if (auto ev = tray_event_from(reason)) on_tray_icon_event(app, *ev);
  });
  tray->show();
#if defined(TAVO_TEST_BUILD)
  g_trayMenu = menu;
  g_trayIcon = tray;
#endif
  // 5. The fox at the bottom right of the primary work area.
  place_fox_at_start(app);
  // 6. Ctrl+Shift+Space; a combination held by another program is ignored.
  if (g_shortcuts) {
    g_shortcuts->add(KeyCombo{true, true, false, false, ' '},
                     [&app](const KeyCombo& combo, KeyState state) { handle_quick_add_shortcut(app, combo, state); });
  }
  return {};
}

namespace {

// True when the engine's switches turn its GPU use off ("--disable-gpu" as a switch of its own).
bool uses_software_frames(const QByteArray& flags) {
  for (const QByteArray& part : flags.split(' ')) {
    if (part == "--disable-gpu") return true;
  }
  return false;
}

void append_engine_flags() {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // Hidden windows keep their pages' timers running at full pace.
  for (const char* f : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                        "--disable-backgrounding-occluded-windows"}) {
    if (!flags.contains(f)) flags += QByteArray(" ") + f;
  }
#if !defined(TAVO_TEST_BUILD) && !defined(TAVO_DEV_BUILD)
  // User builds offer no developer tools.
  qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  QByteArrayList kept;
  for (const QByteArray& part : flags.split(' ')) {
    if (!part.startsWith("--remote-debugging")) kept.push_back(part);
  }
  flags = kept.join(' ');
#endif
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  // With the engine's GPU use switched off the pages arrive as software frames; compositing them
  // through OpenGL would then only load a software GL driver (and its shader compiler) into the
  // program for nothing. The software scene graph shows the same frames without it, and with no
  // OpenGL user left the X11 connection needs no GL integration either.
  if (uses_software_frames(flags) && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
      qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  }
}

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
    services.version = updater::currentVersion();  // the build's version; a test build may stand in another
    services.identifier = ctx.app.identifier;
    register_shell_services(services);
    updater::registerCommands();
    g_shortcuts = make_global_shortcuts();
    register_window_and_event_commands();
#if defined(TAVO_TEST_BUILD)
    register_test_hooks();
#endif
    // The application from the configuration.
    if (!ctx.devUrl && !find_asset("/index.html")) throw std::runtime_error("the embedded pages have no /index.html");
    shell = std::make_unique<ShellApp>(ctx, data_dir(ctx));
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
