// Opening and closing the main, quick-add and chat windows. The windows live for the whole run;
// these only show, hide, restore and focus them. A missing window or a failed operation is
// dropped: each operation is still tried in turn and the command never fails toward the page.
#include "commands/command_bodies.h"
#include "config/windows.h"

namespace tavo {

namespace {

void show_restore_focus(AppHandle& app, const char* label) {
  if (ShellWindow* w = app.window(label)) {
    (void)w->show();
    (void)w->unminimize();
    (void)w->setFocus();
  }
}

void hide_window(AppHandle& app, const char* label) {
  if (ShellWindow* w = app.window(label)) (void)w->hide();
}

}  // namespace

void open_main(AppHandle& app) { show_restore_focus(app, kMainLabel); }

void open_chat(AppHandle& app) { show_restore_focus(app, kChatLabel); }

void open_quick_add(AppHandle& app) {
  // Centred on every opening, also when the user had moved it.
  if (ShellWindow* w = app.window(kQuickAddLabel)) {
    (void)w->center();
    (void)w->show();
    (void)w->setFocus();
  }
}

void close_quick_add(AppHandle& app) { hide_window(app, kQuickAddLabel); }

void close_chat(AppHandle& app) { hide_window(app, kChatLabel); }

}  // namespace tavo
