/*
 * Registers the handlers that let a page work its own window, read monitors and the cursor, and
 * send events. Window operations and queries go through two wrappers that first refuse a foreign
 * label, then look up the calling window and answer through the call. Operations swallow argument
 * errors and answer null, while the event handlers let them out and report a failed send. Monitor
 * and cursor queries need only the application, so they are registered directly. Values reach the
 * page as JSON, with null for whatever could not be read.
 */
#include "commands/window_ops.h"

#include "core/app_handle.h"
#include "core/command_args.h"
#include "core/shell_commands.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavo {

namespace {

using json = nlohmann::json;

json to_json(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
json to_json(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
// Takes the plain values, such as booleans, numbers and texts. For positions and sizes the two
// overloads above win, because a non-template function is preferred on an equal match.
template <class T>
json to_json(const T& v) {
  return json(v);
}

// A plain Monitor converts to the optional parameter, so the monitor list can use this as well.
// Each Rect is split into a position and a size object, giving the screen and its work area the
// same shape.
json monitor_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  auto position = [](const Rect& r) { return to_json(PhysicalPosition{r.x, r.y}); };
  auto size = [](const Rect& r) { return to_json(PhysicalSize{r.width, r.height}); };
  return {{"name", m->name},
          {"position", position(m->area)},
          {"size", size(m->area)},
          {"workArea", {{"position", position(m->workArea)}, {"size", size(m->workArea)}}},
          {"scaleFactor", m->scaleFactor}};
}

template <class T>
json or_null(const std::optional<T>& v) {
  // Both branches must be json: a missing value becomes an explicit null in the answer.
  return v ? to_json(*v) : json(nullptr);
}

// A page works its own window only (the main page opens and closes the others through the
// program's own commands): a "label" that names any other window is refused.
std::optional<std::string> other_window(const CommandCall& call, const json& args) {
  // The order matters: operator[] on a const json object is undefined for a key that is not there,
  // so contains comes first. An absent or null label means the caller's own window.
  if (!args.is_object() || !args.contains("label") || args["label"].is_null()) return std::nullopt;
  const json& label = args["label"];
  // A label that is not a text is refused too. From the window "chat", "chat" passes, while "main"
  // or 5 gives the refusal text; dump() keeps the quotes around a text label.
  if (label.is_string() && label.get<std::string>() == call.windowLabel) return std::nullopt;
  return call.name + " acts on the calling window only, not on the window " + label.dump();
}

// Null both without an application and when the calling window is gone, so the wrappers need a
// single check.
ShellWindow* target(const CommandCall& call) { return call.app ? call.app->window(call.windowLabel) : nullptr; }

double finite_number(const CommandArgs& args, const char* key) {
  const double v = args.number(key);
  if (!std::isfinite(v)) args.fail(key, "expected a finite number");
  return v;
}

// A window operation: runs `fn` on the target window when there is one and the arguments are
// good; always answers null.
void op(const std::string& name, std::function<void(ShellWindow&, const CommandArgs&)> fn) {
  ShellCommandRegistry::instance().add("window." + name, [fn](const CommandCall& call, const json& args) {
    // The refusal comes before the try block, so it is the one failure an operation reports to the
    // page.
    if (auto refusal = other_window(call, args)) return call.answer(CommandAnswer::failure(*refusal));
    try {
      const CommandArgs a(call.name, args);
      // Without a window `fn` does not run, so its arguments are not checked either. `fn` must
      // read all its arguments before it touches the window; otherwise an error in a later one
      // would leave the change half done.
      if (ShellWindow* w = target(call)) fn(*w, a);
    } catch (const ArgsError&) {
      // Bad arguments leave the window as it is.
    }
    call.answer(CommandAnswer::success(nullptr));
  });
}

// A window query: answers `fn`'s value, or null when there is no such window.
void query(const std::string& name, std::function<json(const ShellWindow&)> fn) {
  ShellCommandRegistry::instance().add("window." + name, [fn](const CommandCall& call, const json& args) {
    if (auto refusal = other_window(call, args)) return call.answer(CommandAnswer::failure(*refusal));
    ShellWindow* w = target(call);
    call.answer(CommandAnswer::success(w ? fn(*w) : json(nullptr)));
  });
}

// The most rectangles an input region may have, and the largest coordinate or size (logical pixels).
constexpr size_t kMaxInputRects = 256;
constexpr double kMaxInputExtent = 100000;

// "rects": null or absent for the whole window, else a list of {x, y, width, height} (finite
// numbers within kMaxInputExtent, sizes not negative).
std::optional<std::vector<LogicalRect>> input_rects(const CommandArgs& args) {
  const json* list = args.find("rects");
  // Nothing and an empty list are different results: null gives an empty optional, the whole
  // window, while [] gives an optional holding no rectangles.
  if (!list || list->is_null()) return std::nullopt;
  if (!list->is_array()) args.fail("rects", "expected a list of rectangles or null");
  // 256 rectangles pass, 257 are refused. The check precedes the reserve, so the list length from
  // the page cannot ask for more memory than that.
  if (list->size() > kMaxInputRects) args.fail("rects", "at most 256 rectangles");
  std::vector<LogicalRect> out;
  out.reserve(list->size());
  for (const json& item : *list) {
    const auto field = [&](const char* key, bool size) {
      // Looked up only after contains, as a const operator[] needs an existing key. An item that
      // is not an object ends up in the same error as a missing or non-numeric field; fail throws,
      // so `v` is not null below.
      const json* v = item.is_object() && item.contains(key) ? &item[key] : nullptr;
      if (!v || !v->is_number()) args.fail("rects", "each rectangle needs the numbers x, y, width and height");
      const double d = v->get<double>();
      // The limits are inclusive: x = -100000 passes, 100000.5 does not. A width of 0 passes and
      // -1 is refused, while x and y may be negative.
      if (!std::isfinite(d) || std::fabs(d) > kMaxInputExtent || (size && d < 0)) {
        args.fail("rects", "rectangle values must be finite, within 100000, and sizes not negative");
      }
      return d;
    };
    // Braces evaluate from left to right, so the fields are checked in the order x, y, width,
    // height and the first bad one stops the whole list. No partial region is ever set.
    out.push_back(LogicalRect{field("x", false), field("y", false), field("width", true), field("height", true)});
  }
  return out;
}

// Events: "event" a non-empty text, "payload" any value (null when absent).
std::string event_name(const CommandArgs& args) {
  std::string event = args.text("event");
  if (event.empty()) args.fail("event", "event name must be a non-empty text");
  return event;
}

json event_payload(const CommandArgs& args) {
  const json* payload = args.find("payload");
  return payload ? *payload : json(nullptr);
}

}  // namespace

void register_window_and_event_commands() {
  auto& r = ShellCommandRegistry::instance();

  op("center", [](ShellWindow& w, const CommandArgs&) { w.center(); });
  op("close", [](ShellWindow& w, const CommandArgs&) { w.close(); });
  op("hide", [](ShellWindow& w, const CommandArgs&) { w.hide(); });
  op("show", [](ShellWindow& w, const CommandArgs&) { w.show(); });
  op("set_focus", [](ShellWindow& w, const CommandArgs&) { w.setFocus(); });
  op("set_size", [](ShellWindow& w, const CommandArgs& a) {
    // Both numbers are read before the call, so a good width with a bad height changes nothing.
    const double width = finite_number(a, "width");
    const double height = finite_number(a, "height");
    w.setLogicalSize(width, height);
  });
  op("set_position", [](ShellWindow& w, const CommandArgs& a) {
    const double x = finite_number(a, "x");
    const double y = finite_number(a, "y");
    w.setPhysicalPosition(x, y);
  });
  op("set_always_on_top", [](ShellWindow& w, const CommandArgs& a) { w.setAlwaysOnTop(a.boolean("value")); });
  op("set_skip_taskbar", [](ShellWindow& w, const CommandArgs& a) { w.setSkipTaskbar(a.boolean("value")); });
  op("start_dragging", [](ShellWindow& w, const CommandArgs&) { w.startDragging(); });
  op("set_input_region", [](ShellWindow& w, const CommandArgs& a) { w.setInputRegion(input_rects(a)); });

  query("outer_position", [](const ShellWindow& w) { return or_null(w.outerPosition()); });
  query("inner_position", [](const ShellWindow& w) { return or_null(w.innerPosition()); });
  query("outer_size", [](const ShellWindow& w) { return or_null(w.outerSize()); });
  query("inner_size", [](const ShellWindow& w) { return or_null(w.innerSize()); });
  query("scale_factor", [](const ShellWindow& w) { return or_null(w.scaleFactor()); });
  query("is_visible", [](const ShellWindow& w) { return or_null(w.isVisible()); });
  query("title", [](const ShellWindow& w) { return or_null(w.title()); });
  query("is_always_on_top", [](const ShellWindow& w) { return or_null(w.isAlwaysOnTop()); });
  query("is_decorated", [](const ShellWindow& w) { return or_null(w.isDecorated()); });
  query("is_focused", [](const ShellWindow& w) { return or_null(w.isFocused()); });
  query("is_minimized", [](const ShellWindow& w) { return or_null(w.isMinimized()); });
  query("is_maximized", [](const ShellWindow& w) { return or_null(w.isMaximized()); });
  query("is_resizable", [](const ShellWindow& w) { return or_null(w.isResizable()); });
  // monitor_json already turns an empty optional into null, so or_null is not needed here.
  query("current_monitor", [](const ShellWindow& w) { return monitor_json(w.currentMonitor()); });

  r.add("window.primary_monitor", [](const CommandCall& call, const json&) {
    call.answer(CommandAnswer::success(call.app ? monitor_json(call.app->primaryMonitor()) : json(nullptr)));
  });
  r.add("window.available_monitors", [](const CommandCall& call, const json&) {
    // Starts as an array so that no application or no monitors answers [] and not null.
    json list = json::array();
    if (call.app) {
      for (const Monitor& m : call.app->monitors()) list.push_back(monitor_json(m));
    }
    call.answer(CommandAnswer::success(list));
  });
  r.add("window.cursor_position", [](const CommandCall& call, const json&) {
    auto p = call.app ? call.app->cursorPosition() : std::nullopt;
    call.answer(CommandAnswer::success(or_null(p)));
  });

  // Events: the page listens by itself (every event reaches every page's channel, the page filters by
  // name); sending goes through the host so that it reaches the other windows.
  r.add("event.emit", [](const CommandCall& call, const json& args) {
    // There is no catch here, unlike in op: a missing or empty event name leaves the handler as an
    // ArgsError before anything is sent or answered.
    const CommandArgs a(call.name, args);
    const std::string event = event_name(a);
    // Without an application nothing is sent and the answer is the same failure as for a send that
    // returned false.
    const bool ok = call.app && call.app->emitAll(event, event_payload(a));
    call.answer(ok ? CommandAnswer::success(nullptr) : CommandAnswer::failure("event could not be sent"));
  });
  r.add("event.emit_to", [](const CommandCall& call, const json& args) {
    const CommandArgs a(call.name, args);
    const std::string event = event_name(a);
    const std::string label = a.text("target");
    // Only an empty target is refused here; whether a window has that label is left to emitTo,
    // whose false becomes the failure below.
    if (label.empty()) a.fail("target", "event target must be a window label");
    const bool ok = call.app && call.app->emitTo(label, event, event_payload(a));
    call.answer(ok ? CommandAnswer::success(nullptr) : CommandAnswer::failure("event could not be sent"));
  });
}

}  // namespace tavo
