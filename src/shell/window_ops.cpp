/*
 * Registers the "window." and "event." commands with the ShellCommandRegistry, so that a call by
 * name reaches a web window, the screens or the app's event sending. Window commands go through
 * two wrappers that pick the window by its label: one runs an action and answers null, the other
 * answers the value it reads. Qt works in logical pixels, so positions and sizes read here are
 * multiplied by the scale and answered as whole physical ones. Nothing is kept between calls: the
 * window is looked up again for each one.
 */
#include "shell/window_ops.h"

#include "shell/shell_app.h"
#include "core/shell_commands.h"
#include "shell/web_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace tavo {

namespace {

using json = nlohmann::json;

// Rounds to the nearest whole pixel, halves away from zero: 12.5 gives 13 and -12.5 gives -13.
// Negative values are normal for screens left of or above the primary one.
json point(double x, double y) { return {{"x", std::lround(x)}, {"y", std::lround(y)}}; }
json extent(double w, double h) { return {{"width", std::lround(w)}, {"height", std::lround(h)}}; }

// Scales the whole rectangle by the screen's own ratio: a 1920x1080 screen at x 1920 with ratio
// 1.5 is reported as 2880x1620 at x 2880. No screen gives null.
json monitor_json(QScreen* s) {
  if (!s) return nullptr;
  const double f = s->devicePixelRatio();
  const QRect g = s->geometry();
  const QRect a = s->availableGeometry();
  return {{"name", s->name().toStdString()},
          {"position", point(g.x() * f, g.y() * f)},
          {"size", extent(g.width() * f, g.height() * f)},
          {"workArea", {{"position", point(a.x() * f, a.y() * f)}, {"size", extent(a.width() * f, a.height() * f)}}},
          {"scaleFactor", f}};
}

// A text "label" in the arguments wins over the calling window; a missing one or one of another
// type falls back to the caller. The result can be null, so each wrapper tests it.
WebWindow* target(const CommandCall& call, const json& args) {
  ShellApp* app = ShellApp::current();
  if (!app) return nullptr;
  std::string label = call.windowLabel;
  if (args.is_object() && args.contains("label") && args["label"].is_string()) label = args["label"].get<std::string>();
  return app->webWindow(label);
}

std::optional<double> number(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
  const double v = args[key].get<double>();
  // The callers round the value to an integer, which has no defined result for infinity or NaN.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Strict on the type: 1 or "true" counts as no value, and the setters then leave the window as it
// is.
std::optional<bool> flag(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_boolean()) return std::nullopt;
  return args[key].get<bool>();
}

// A window operation: runs `op` on the target window when there is one; always answers null.
void op(const std::string& name, std::function<void(WebWindow&, const json&)> fn) {
  // The handler keeps its own copy of `fn`, as it runs long after this function has returned.
  // Unusable arguments also end in null, so that answer only says that the command was handled.
  ShellCommandRegistry::instance().add("window." + name, [fn](const CommandCall& call, const json& args) {
    if (WebWindow* w = target(call, args)) fn(*w, args);
    call.answer(CommandAnswer::success(nullptr));
  });
}

// A window query: answers `fn`'s value, or null when the window is gone.
void query(const std::string& name, std::function<json(WebWindow&)> fn) {
  ShellCommandRegistry::instance().add("window." + name, [fn](const CommandCall& call, const json& args) {
    WebWindow* w = target(call, args);
    call.answer(CommandAnswer::success(w ? fn(*w) : json(nullptr)));
  });
}

}  // namespace

// Must run before the first of these commands is called. The wrappers put "window." in front of
// the name; names given to `r.add` are written out in full.
void register_window_and_event_commands() {
  auto& r = ShellCommandRegistry::instance();

  op("center", [](WebWindow& w, const json&) { w.centerOnScreen(); });
  // This sends a close event, so the window's close hook decides; the window may still exist when
  // the answer goes out.
  op("close", [](WebWindow& w, const json&) { w.close(); });
  op("hide", [](WebWindow& w, const json&) { w.hide(); });
  op("show", [](WebWindow& w, const json&) { w.show(); });
  op("set_focus", [](WebWindow& w, const json&) {
    w.raise();
    w.activateWindow();
  });
  op("set_size", [](WebWindow& w, const json& a) {
    auto width = number(a, "width");
    auto height = number(a, "height");
    // Takes logical pixels, unlike set_position, and needs both numbers: one alone changes
    // nothing.
    if (width && height) w.applyLogicalSize(*width, *height);
  });
  op("set_position", [](WebWindow& w, const json& a) {
    auto x = number(a, "x");
    auto y = number(a, "y");
    if (!x || !y) return;
    // The caller gives physical pixels and `move` wants logical ones: x 300 at scale 1.5 moves to
    // 200. The point is the frame's corner, the same one outer_position reports.
    const double s = w.scale();
    w.move(static_cast<int>(std::lround(*x / s)), static_cast<int>(std::lround(*y / s)));
  });
  op("set_always_on_top", [](WebWindow& w, const json& a) {
    if (auto v = flag(a, "value")) w.setAlwaysOnTop(*v);
  });
  op("set_skip_taskbar", [](WebWindow& w, const json& a) {
    if (auto v = flag(a, "value")) w.setSkipTaskbar(*v);
  });
  op("start_dragging", [](WebWindow& w, const json&) {
    // There is no handle before the native window exists. The window system carries out the drag
    // from here on.
    if (QWindow* h = w.windowHandle()) h->startSystemMove();
  });

  query("outer_position", [](WebWindow& w) {
    const double s = w.scale();
    const QRect f = w.frameGeometry();
    return point(f.x() * s, f.y() * s);
  });
  // The area inside the frame; outer_position includes the title bar and borders.
  query("inner_position", [](WebWindow& w) {
    const double s = w.scale();
    const QRect g = w.geometry();
    return point(g.x() * s, g.y() * s);
  });
  query("outer_size", [](WebWindow& w) {
    const double s = w.scale();
    const QRect f = w.frameGeometry();
    return extent(f.width() * s, f.height() * s);
  });
  query("inner_size", [](WebWindow& w) {
    const double s = w.scale();
    return extent(w.width() * s, w.height() * s);
  });
  query("scale_factor", [](WebWindow& w) { return json(w.scale()); });
  query("is_visible", [](WebWindow& w) { return json(w.isVisible()); });
  query("title", [](WebWindow& w) { return json(w.windowTitle().toStdString()); });
  query("is_always_on_top", [](WebWindow& w) { return json(bool(w.windowFlags() & Qt::WindowStaysOnTopHint)); });
  query("is_decorated", [](WebWindow& w) { return json(!(w.windowFlags() & Qt::FramelessWindowHint)); });
  query("is_focused", [](WebWindow& w) { return json(w.isActiveWindow()); });
  query("is_minimized", [](WebWindow& w) { return json(w.isMinimized()); });
  query("is_maximized", [](WebWindow& w) { return json(w.isMaximized()); });
  // Read from the window record, not from Qt's present state.
  query("is_resizable", [](WebWindow& w) { return json(w.config().resizable); });
  query("current_monitor", [](WebWindow& w) { return monitor_json(w.screen()); });

  r.add("window.primary_monitor", [](const CommandCall& call, const json&) {
    call.answer(CommandAnswer::success(monitor_json(QGuiApplication::primaryScreen())));
  });
  r.add("window.available_monitors", [](const CommandCall& call, const json&) {
    json list = json::array();
    for (QScreen* s : QGuiApplication::screens()) list.push_back(monitor_json(s));
    call.answer(CommandAnswer::success(list));
  });
  r.add("window.cursor_position", [](const CommandCall& call, const json&) {
    const QPoint p = QCursor::pos();
    QScreen* s = QGuiApplication::screenAt(p);
    // A point between screens belongs to none; the factor 1.0 then leaves it unscaled.
    const double f = s ? s->devicePixelRatio() : 1.0;
    call.answer(CommandAnswer::success(point(p.x() * f, p.y() * f)));
  });

  // Events: the page listens by itself (every event reaches every page's channel, the page filters by
  // name); sending goes through the host so that it reaches the other windows.
  r.add("event.emit", [](const CommandCall& call, const json& args) {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
        args["event"].get<std::string>().empty()) {
      call.answer(CommandAnswer::failure("event name must be a non-empty text"));
      return;
    }
    // `value` throws on anything but an object, so this must come after the check above. A missing
    // payload is sent as null.
    const json payload = args.value("payload", json(nullptr));
    const bool ok = call.app && call.app->emitAll(args["event"].get<std::string>(), payload);
    call.answer(ok ? CommandAnswer::success(nullptr) : CommandAnswer::failure("event could not be sent"));
  });
  r.add("event.emit_to", [](const CommandCall& call, const json& args) {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
        args["event"].get<std::string>().empty()) {
      call.answer(CommandAnswer::failure("event name must be a non-empty text"));
      return;
    }
    std::string label;
    if (args.contains("target") && args["target"].is_string()) label = args["target"].get<std::string>();
    // Catches a missing target, one that is not text and an empty one alike.
    if (label.empty()) {
      call.answer(CommandAnswer::failure("event target must be a window label"));
      return;
    }
    const json payload = args.value("payload", json(nullptr));
    const bool ok = call.app && call.app->emitTo(label, args["event"].get<std::string>(), payload);
    call.answer(ok ? CommandAnswer::success(nullptr) : CommandAnswer::failure("event could not be sent"));
  });
}

}  // namespace tavo
