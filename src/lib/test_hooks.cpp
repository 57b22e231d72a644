/*
 * Registers shell commands that drive and read the live tray objects. Each command fetches the
 * menu or icon anew when called and copes with a null pointer, so it still answers when no tray
 * has been made. An id or reason that matches nothing is answered with success too, so a test has
 * to check the effect, not the answer.
 */
#include "lib/test_hooks.h"

#if defined(TAVO_TEST_BUILD)

#include "core/command_args.h"
#include "core/shell_commands.h"
#include "lib/tray.h"
#include "lib/window_hooks.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tavo {

void register_test_hooks() {
  auto& r = ShellCommandRegistry::instance();
  r.add("test.tray_menu", [](const CommandCall& call, const nlohmann::json& args) {
    // Through the real menu action when there is one, so the wiring is exercised too.
    const std::string id = CommandArgs(call.name, args).text("id");
    // Actions are matched by object name, which create_tray sets to the menu id; without a match
    // the id goes straight to the handler.
    QAction* hit = nullptr;
    if (QMenu* menu = program_tray_menu()) {
      for (QAction* a : menu->actions()) {
        if (a->objectName().toStdString() == id) hit = a;
      }
    }
    if (hit) hit->trigger();
    else if (call.app) on_tray_menu_action(*call.app, id);
    call.answer(CommandAnswer::success(nullptr));
  });
  r.add("test.tray_icon", [](const CommandCall& call, const nlohmann::json& args) {
    // A missing or unlisted reason stays Unknown, which tray_event_from maps to no event, so
    // nothing opens.
    const std::string reason = CommandArgs(call.name, args).optText("reason").value_or("");
    if (QSystemTrayIcon* icon = program_tray_icon()) {
      QSystemTrayIcon::ActivationReason r = QSystemTrayIcon::Unknown;
      if (reason == "trigger") r = QSystemTrayIcon::Trigger;
      else if (reason == "context") r = QSystemTrayIcon::Context;
      else if (reason == "middle") r = QSystemTrayIcon::MiddleClick;
      else if (reason == "double") r = QSystemTrayIcon::DoubleClick;
      emit icon->activated(r);
    }
    call.answer(CommandAnswer::success(nullptr));
  });
  r.add("test.tray_state", [](const CommandCall& call, const nlohmann::json&) {
    QSystemTrayIcon* icon = program_tray_icon();
    QMenu* menu = program_tray_menu();
    nlohmann::json out = {{"exists", icon != nullptr}};
    if (icon) {
      out["tooltip"] = icon->toolTip().toStdString();
      out["id"] = icon->objectName().toStdString();
      out["visible"] = icon->isVisible();
      // value(0) gives an invalid size, -1 by -1, when the icon has no sizes, instead of reading
      // past the list.
      out["iconSize"] = {icon->icon().availableSizes().value(0).width(),
                         icon->icon().availableSizes().value(0).height()};
    }
    // Made an array up front so that a missing menu reads as [] and not null.
    nlohmann::json items = nlohmann::json::array();
    if (menu) {
      for (QAction* a : menu->actions()) {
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

}  // namespace tavo

#endif  // TAVO_TEST_BUILD
