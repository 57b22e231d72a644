// The window and event commands of the shell family over a fake application: which window an
// operation reaches, bad arguments leaving every window alone, queries of a window that is gone,
// and the event commands' failures.
#include "commands/window_ops.h"
#include "core/shell_commands.h"
#include "fake_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo {
namespace {

using json = nlohmann::json;

// Starts as a failure with a null value, so a command that never answers shows up as not ok. After
// a failure, value holds the error text.
struct Outcome {
  bool ok = false;
  json value;
};

// Runs one command as the page channel does (a handler's exception becomes the failure).
Outcome run(testing::FakeApp& app, const std::string& name, const json& args, const std::string& caller = "main") {
  // The registry is one shared instance, so registration sits in the initialiser of a function
  // static and happens on the first call only, however many tests run.
  static const bool registered = [] {
    register_window_and_event_commands();
    return true;
  }();
  (void)registered;
  Outcome out;
  CommandCall call;
  call.name = name;
  call.argsJson = args.dump();
  // The caller's label tells a command which window it was called from, and the refusal test below
  // depends on it.
  call.windowLabel = caller;
  call.app = &app;
  call.answer = [&out](CommandAnswer a) {
    out.ok = a.ok;
    // Rebuilding the value from its text lets the tests compare what is left after serialising.
    out.value = json::parse(a.value.dump());
  };
  try {
    // The handler gets the parsed arguments beside the text held in the call. It has to answer
    // before it returns, because the lambda refers to a local.
    ShellCommandRegistry::instance().find(name)(call, args);
  } catch (const std::exception& e) {
    out = {false, e.what()};
  }
  return out;
}

struct OpCase {
  const char* name;
  json args;
  std::vector<std::string> ops;  // what reached the windows
};

TEST(WindowOps, ReachTheCallersOwnWindowAndIgnoreBadArguments) {
  // The caller is main throughout, and a label that is absent, null or equal to the caller's means
  // that same window. For the input region, absent or null rects give "all", while an empty list
  // asks for a region without rects. A coordinate of -100000 is taken and -100000.5 is not; a zero
  // width passes, a negative one does not, and a list of 257 rects is refused. Arguments that are
  // not an object count as having no label, so window.show still works.
  const std::vector<OpCase> cases = {
      {"window.show", json::object(), {"main.show"}},
      {"window.hide", {{"label", "main"}}, {"main.hide"}},
      {"window.close", {{"label", nullptr}}, {"main.close"}},
      {"window.set_size", {{"width", 320}, {"height", 200.5}}, {"main.setLogicalSize 320x200.5"}},
      {"window.set_position", {{"x", -10}, {"y", 20}}, {"main.setPhysicalPosition -10,20"}},
      {"window.set_skip_taskbar", {{"value", false}}, {"main.setSkipTaskbar off"}},
      {"window.set_always_on_top", {{"value", true}}, {"main.setAlwaysOnTop on"}},
      {"window.start_dragging", json::object(), {"main.startDragging"}},
      {"window.set_input_region",
       {{"rects", json::array({{{"x", 0}, {"y", 10}, {"width", 96}, {"height", 54}}, {{"x", 20.5}, {"y", -2}, {"width", 0}, {"height", 8}}})}},
       {"main.setInputRegion 0,10 96x54 20.5,-2 0x8"}},
      {"window.set_input_region", {{"rects", json::array()}}, {"main.setInputRegion"}},
      {"window.set_input_region", {{"rects", json::array({{{"x", -100000}, {"y", -100000}, {"width", 100000}, {"height", 1}}})}},
       {"main.setInputRegion -100000,-100000 100000x1"}},
      {"window.set_input_region", {{"rects", nullptr}}, {"main.setInputRegion all"}},
      {"window.set_input_region", json::object(), {"main.setInputRegion all"}},
      // Bad or missing arguments: nothing happens, the answer is still null.
      {"window.set_size", {{"width", "320"}, {"height", 200}}, {}},
      {"window.set_size", {{"width", 320}}, {}},
      {"window.set_position", {{"x", 1}, {"y", nullptr}}, {}},
      {"window.set_always_on_top", {{"value", 1}}, {}},
      {"window.show", json::array({"main"}), {"main.show"}},
      {"window.set_input_region", {{"rects", "all"}}, {}},
      {"window.set_input_region", {{"rects", json::array({{{"x", 0}, {"y", 0}, {"width", 5}}})}}, {}},
      {"window.set_input_region", {{"rects", json::array({{{"x", 0}, {"y", 0}, {"width", -5}, {"height", 5}}})}}, {}},
      {"window.set_input_region", {{"rects", json::array({{{"x", 1e9}, {"y", 0}, {"width", 5}, {"height", 5}}})}}, {}},
      {"window.set_input_region", {{"rects", json::array({{{"x", -1e9}, {"y", 0}, {"width", 5}, {"height", 5}}})}}, {}},
      {"window.set_input_region", {{"rects", json::array({{{"x", 0}, {"y", -100000.5}, {"width", 5}, {"height", 5}}})}}, {}},
      {"window.set_input_region", {{"rects", json::array({json::array({0, 0, 5, 5})})}}, {}},
      {"window.set_input_region", {{"rects", json(std::vector<json>(257, {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}))}}, {}},
  };
  for (const OpCase& c : cases) {
    testing::FakeApp app;
    const Outcome out = run(app, c.name, c.args);
    EXPECT_TRUE(out.ok) << c.name << " " << c.args;
    EXPECT_EQ(out.value, nullptr) << c.name << " " << c.args;
    // Good and bad arguments both answer ok with null, so only the logged operations tell them
    // apart.
    EXPECT_EQ(app.log.ops(), c.ops) << c.name << " " << c.args;
  }
}

// A foreign label is an error, not a quiet null like a bad size. The rule covers queries as well
// as changes, and a label that is not text, such as 5, is refused rather than treated as absent.
TEST(WindowOps, ALabelNamingAnotherWindowIsRefused) {
  // The fox page must not resize, hide or close the main window (nor read it).
  const std::vector<std::pair<const char*, json>> cases = {
      {"window.set_size", {{"label", "main"}, {"width", 30000}, {"height", 30000}}},
      {"window.hide", {{"label", "chat"}}},
      {"window.close", {{"label", "main"}}},
      {"window.set_always_on_top", {{"value", false}, {"label", "quick_add"}}},
      {"window.show", {{"label", "settings"}}},
      {"window.show", {{"label", 5}}},
      {"window.is_visible", {{"label", "main"}}},
  };
  for (const auto& [name, args] : cases) {
    testing::FakeApp app;
    const Outcome out = run(app, name, args, "fox");
    EXPECT_FALSE(out.ok) << name << " " << args;
    // The label is written as JSON, so text appears in quotes and a number does not: the
    // window.hide row ends in "chat" with its quotes, the row with label 5 in a bare 5.
    EXPECT_EQ(out.value, std::string(name) + " acts on the calling window only, not on the window " + args["label"].dump());
    EXPECT_TRUE(app.log.ops().empty()) << name << " " << args;
  }
}

TEST(WindowOps, QueriesAnswerPhysicalRecordsOrNullForAWindowThatIsGone) {
  testing::FakeApp app;
  EXPECT_EQ(run(app, "window.outer_size", json::object(), "fox").value, json({{"width", 136}, {"height", 118}}));
  EXPECT_EQ(run(app, "window.inner_position", json::object()).value, json({{"x", 10}, {"y", 50}}));
  EXPECT_EQ(run(app, "window.title", json::object(), "chat").value, "chat");
  EXPECT_EQ(run(app, "window.current_monitor", json::object()).value,
            json::parse(R"({"name":"fake","position":{"x":0,"y":0},"size":{"width":1920,"height":1040},
                            "workArea":{"position":{"x":0,"y":0},"size":{"width":1920,"height":1040}},
                            "scaleFactor":1.0})"));
  EXPECT_EQ(run(app, "window.primary_monitor", json::object()).value["workArea"]["size"],
            json({{"width", 1920}, {"height", 1040}}));
  EXPECT_EQ(run(app, "window.available_monitors", json::object()).value.size(), 1u);
  EXPECT_EQ(run(app, "window.cursor_position", json::object()).value, json({{"x", 5}, {"y", 6}}));

  // A window that fails the query and one that is gone both read as null. The second is also
  // checked to be ok, so a page has to test for null and cannot count on an error.
  app.win("fox").failOps = true;
  EXPECT_EQ(run(app, "window.outer_size", json::object(), "fox").value, nullptr);
  app.removeWindow("chat");
  const Outcome gone = run(app, "window.is_visible", json::object(), "chat");
  EXPECT_TRUE(gone.ok);
  EXPECT_EQ(gone.value, nullptr);
}

TEST(WindowOps, EventsNeedANameAndATargetAndReportAFailedSend) {
  testing::FakeApp app;
  EXPECT_TRUE(run(app, "event.emit", {{"event", "todo://changed"}, {"payload", {{"id", 3}}}}).ok);
  // The caller is main and the target is fox: events may name another window, unlike the window
  // commands. With no payload given, null is sent.
  EXPECT_TRUE(run(app, "event.emit_to", {{"event", "fox://wake"}, {"target", "fox"}}).ok);
  EXPECT_EQ(app.log.ops(),
            (std::vector<std::string>{"emitAll todo://changed {\"id\":3}", "emitTo fox fox://wake null"}));

  struct Bad {
    const char* name;
    json args;
    const char* error;
  };
  // The message names the key at fault and the command, then a reason that differs for a missing
  // key, a wrong type and an empty text. The whole text is compared, so rewording a message in the
  // handler breaks its row here.
  const std::vector<Bad> bad = {
      {"event.emit", json::object(),
       "invalid args `event` for command `event.emit`: command event.emit missing required key event"},
      {"event.emit",
       {{"event", 7}},
       "invalid args `event` for command `event.emit`: invalid type: integer `7`, expected a string"},
      {"event.emit",
       {{"event", ""}},
       "invalid args `event` for command `event.emit`: event name must be a non-empty text"},
      {"event.emit_to",
       {{"event", "x"}},
       "invalid args `target` for command `event.emit_to`: command event.emit_to missing required key target"},
      {"event.emit_to",
       {{"event", "x"}, {"target", ""}},
       "invalid args `target` for command `event.emit_to`: event target must be a window label"},
  };
  for (const Bad& b : bad) {
    const Outcome out = run(app, b.name, b.args);
    EXPECT_FALSE(out.ok) << b.args;
    EXPECT_EQ(out.value, b.error);
  }

  // The arguments are good here, so the failure comes from the send itself, and it reaches the
  // caller as an error, not as null.
  app.failEmits = true;
  const Outcome failed = run(app, "event.emit", {{"event", "x"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "event could not be sent");
}

}  // namespace
}  // namespace tavo
