#include "lib/tray.h"

#include "lib/window_hooks.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <optional>

namespace tavo {

namespace {

QPointer<QMenu> g_trayMenu;
QPointer<QSystemTrayIcon> g_trayIcon;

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
    default: return std::nullopt;
  }
}

}  // namespace

std::string create_tray(AppHandle& app, QObject* owner) {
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
    QObject::connect(a, &QAction::triggered, owner, [&app, id] { on_tray_menu_action(app, id); });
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
  g_trayMenu = menu;
  g_trayIcon = tray;
  return {};
}

QSystemTrayIcon* program_tray_icon() { return g_trayIcon; }

QMenu* program_tray_menu() { return g_trayMenu; }

}  // namespace tavo
