// The host's commands on the fox window: size, visibility, and showing or hiding it. The fox page
// moves its own window; these serve the other pages and the tray. Window errors are dropped.
#include "commands/command_bodies.h"
#include "config/windows.h"

#include <algorithm>
#include <cmath>

namespace tavo {

namespace {

constexpr double kFoxMinSide = 48;
constexpr double kFoxMaxSide = 320;
constexpr double kFoxFallbackSide = 150;

double fox_side(double v) {
  if (!std::isfinite(v)) return kFoxFallbackSide;
  return std::min(std::max(v, kFoxMinSide), kFoxMaxSide);
}

}  // namespace

void set_fox_size(AppHandle& app, double width, double height) {
  if (ShellWindow* w = app.window(kFoxLabel)) (void)w->setLogicalSize(fox_side(width), fox_side(height));
}

bool is_fox_visible(AppHandle& app) {
  ShellWindow* w = app.window(kFoxLabel);
  if (!w) return false;
  return w->isVisible().value_or(false);
}

void show_fox(AppHandle& app, bool visible) {
  ShellWindow* w = app.window(kFoxLabel);
  if (!w) return;
  if (visible) {
    // No focus request: the fox must not take the keyboard from the user's work.
    (void)w->show();
    // The wake pose plays also when the window was shown already or the show failed.
    (void)app.emitAll("fox://wake", nullptr);
  } else {
    (void)w->hide();
  }
}

}  // namespace tavo
