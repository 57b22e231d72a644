/*
 * Runs window, fox and tray behaviour against a fake application and compares the log of
 * operations it kept with an exact expected sequence. Commands go in through run, which dispatches
 * by name with JSON text and returns the answer, or by a direct call of the body. The log holds an
 * operation even when the fake is told to fail it, so a step that failed can be told from one
 * never tried. Table cases build a fresh FakeApp each, because log and window states would
 * otherwise carry over.
 */
#include "commands/command_bodies.h"
#include "lib/dispatcher.h"
#include "lib/fox_placement.h"
#include "lib/window_hooks.h"

#include "fake_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavo {
namespace {

using testing::FakeApp;
using testing::FakeWindow;
using Ops = std::vector<std::string>;

// Dispatches one command by name and returns its answer. The lambda writes to locals by reference,
// so the answer has to arrive before this function returns: a missing answer leaves the count at
// 0, a second one makes it 2, and both fail the test.
CommandAnswer run(FakeApp& app, const std::string& name, const std::string& args = "{}") {
  CommandAnswer got;
  int count = 0;
  CommandCall call;
  call.name = name;
  call.argsJson = args;
  call.app = &app;
  call.answer = [&](CommandAnswer a) {
    ++count;
    got = std::move(a);
  };
  EXPECT_TRUE(dispatch_command(std::move(call)));
  EXPECT_EQ(count, 1);
  return got;
}

// ---------------------------------------------------------------------------------------------
// Window commands.

struct WindowCase {
  const char* command;
  Ops ops;
};

// Shared by three tests, which run it on working, failing and missing windows. The order inside an
// entry is checked too: quick_add is centred before it is shown, and main and chat are unminimised
// before they take the focus.
const std::vector<WindowCase> kWindowCases{
    {"open_main", {"main.show", "main.unminimize", "main.setFocus"}},
    {"open_chat", {"chat.show", "chat.unminimize", "chat.setFocus"}},
    {"open_quick_add", {"quick_add.center", "quick_add.show", "quick_add.setFocus"}},
    {"close_quick_add", {"quick_add.hide"}},
    {"close_chat", {"chat.hide"}},
};

TEST(WindowCommands, SendTheirOperationsInOrderAndAnswerNull) {
  for (const WindowCase& c : kWindowCases) {
    SCOPED_TRACE(c.command);
    FakeApp app;
    CommandAnswer a = run(app, c.command);
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(app.log.ops(), c.ops);
  }
}

// With failOps set the expected list is the same as for working windows: each step is tried
// whatever became of the one before, and the caller still gets ok with null.
TEST(WindowCommands, AFailedOperationDoesNotStopTheNext) {
  for (const WindowCase& c : kWindowCases) {
    SCOPED_TRACE(c.command);
    FakeApp app;
    for (const char* label : {"main", "chat", "quick_add"}) app.win(label).failOps = true;
    CommandAnswer a = run(app, c.command);
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(app.log.ops(), c.ops);
  }
}

TEST(WindowCommands, MissingWindowDoesNothingAndStillAnswersNull) {
  for (const WindowCase& c : kWindowCases) {
    SCOPED_TRACE(c.command);
    FakeApp app;
    for (const char* label : {"main", "chat", "quick_add"}) app.removeWindow(label);
    CommandAnswer a = run(app, c.command);
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    EXPECT_TRUE(app.log.ops().empty());
  }
}

TEST(WindowCommands, TouchOnlyTheirOwnWindow) {
  FakeApp app;
  open_chat(app);
  close_quick_add(app);
  EXPECT_EQ(app.log.ops(), (Ops{"chat.show", "chat.unminimize", "chat.setFocus", "quick_add.hide"}));
}

// ---------------------------------------------------------------------------------------------
// Window hooks and the shortcut.

TEST(WindowHooks, CloseRequestHidesMainChatAndQuickAddOnly) {
  // Labels are matched exactly, so "Main" and the empty label do not count as main, and the fox
  // window is not hidden on a close request either.
  const std::vector<std::pair<std::string, bool>> cases{
      {"main", true}, {"chat", true}, {"quick_add", true}, {"fox", false}, {"Main", false}, {"", false}, {"other", false}};
  for (const auto& [label, hides] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(should_hide_on_close(label), hides);
    FakeApp app;
    FakeWindow& w = app.addWindow(label);
    EXPECT_EQ(hide_on_close(w), hides);
    EXPECT_EQ(app.log.ops(), hides ? Ops{label + ".hide"} : Ops{});
  }
  // A failing hide still keeps the window from closing.
  FakeApp app;
  app.win("main").failOps = true;
  EXPECT_TRUE(hide_on_close(app.win("main")));
}

TEST(WindowHooks, OnlyAPressOfCtrlShiftSpaceOpensQuickAdd) {
  const Ops opened{"quick_add.center", "quick_add.show", "quick_add.setFocus"};
  struct Case {
    Shortcut shortcut;
    bool pressed;
    bool opens;
  };
  // The flags must match exactly, the first two set and the other two clear. An additional
  // modifier blocks the shortcut just as a missing one does.
  const std::vector<Case> cases{
      {{true, true, false, false, kKeySpace}, true, true},
      {{true, true, false, false, kKeySpace}, false, false},  // release
      {{true, false, false, false, kKeySpace}, true, false},
      {{false, true, false, false, kKeySpace}, true, false},
      {{true, true, true, false, kKeySpace}, true, false},
      {{true, true, false, true, kKeySpace}, true, false},
      {{true, true, false, false, 'A'}, true, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    FakeApp app;
    on_quick_add_shortcut(app, cases[i].shortcut, cases[i].pressed);
    EXPECT_EQ(is_quick_add_shortcut(cases[i].shortcut, cases[i].pressed), cases[i].opens);
    EXPECT_EQ(app.log.ops(), cases[i].opens ? opened : Ops{});
  }
}

// ---------------------------------------------------------------------------------------------
// Fox commands.

TEST(FoxCommands, SizeIsClampedPerSide) {
  struct Case {
    std::string args;
    std::string op;
  };
  // Each side is held between 48 and 320 on its own, and fractions inside the range are kept: 20
  // by 1000 becomes 48x320, while 100.5 by 200.25 passes unchanged. Zero, negative and huge finite
  // values go to the nearer limit instead of being refused, so 1e308 gives 320.
  const std::vector<Case> cases{
      {R"({"width": 20, "height": 1000})", "fox.setLogicalSize 48x320"},
      {R"({"width": 100.5, "height": 200.25})", "fox.setLogicalSize 100.5x200.25"},
      {R"({"width": 48, "height": 320})", "fox.setLogicalSize 48x320"},
      {R"({"width": -5, "height": 0})", "fox.setLogicalSize 48x48"},
      {R"({"width": 47.999, "height": 320.001})", "fox.setLogicalSize 48x320"},
      {R"({"width": 1e308, "height": -1e308})", "fox.setLogicalSize 320x48"},
      {R"({"width": 136, "height": 118})", "fox.setLogicalSize 136x118"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FakeApp app;
    CommandAnswer a = run(app, "set_fox_size", c.args);
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(app.log.ops(), Ops{c.op});
  }
}

// A side that is NaN or infinite becomes 150 and is not clamped, so infinity does not end at 320
// as 1e308 does. Each side is judged alone: 200 with NaN gives 200x150.
TEST(FoxCommands, NonFiniteSideBecomesTheFallback) {
  // JSON text cannot carry these, so the body is called directly.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::tuple<double, double, std::string>> cases{
      {nan, 100, "fox.setLogicalSize 150x100"},
      {inf, -inf, "fox.setLogicalSize 150x150"},
      {200, nan, "fox.setLogicalSize 200x150"},
  };
  for (const auto& [w, h, op] : cases) {
    FakeApp app;
    set_fox_size(app, w, h);
    EXPECT_EQ(app.log.ops(), Ops{op});
  }
}

// An ok answer means the command was handled, not that the window changed: a missing fox window
// and a failing one both give ok.
TEST(FoxCommands, SizeWithoutFoxWindowOrWithFailingWindow) {
  FakeApp app;
  app.removeWindow("fox");
  CommandAnswer a = run(app, "set_fox_size", R"({"width": 100, "height": 100})");
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(app.log.ops().empty());

  FakeApp failing;
  failing.win("fox").failOps = true;
  a = run(failing, "set_fox_size", R"({"width": 100, "height": 100})");
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
}

// Showing sends the wake event after fox.show, even if the window was already visible or the show
// failed. Hiding logs the hide alone.
TEST(FoxCommands, ShowWakesEvenWhenShownOrFailingAndHideSendsNothing) {
  struct Case {
    bool shownBefore;
    bool failOps;
    bool visible;
    Ops ops;
  };
  const std::vector<Case> cases{
      {false, false, true, {"fox.show", "emitAll fox://wake null"}},
      {true, false, true, {"fox.show", "emitAll fox://wake null"}},
      {false, true, true, {"fox.show", "emitAll fox://wake null"}},
      {true, false, false, {"fox.hide"}},
      {true, true, false, {"fox.hide"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    FakeApp app;
    app.win("fox").visible = cases[i].shownBefore;
    app.win("fox").failOps = cases[i].failOps;
    CommandAnswer a = run(app, "show_fox", cases[i].visible ? R"({"visible": true})" : R"({"visible": false})");
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(app.log.ops(), cases[i].ops);
  }
  FakeApp none;
  none.removeWindow("fox");
  show_fox(none, true);
  EXPECT_TRUE(none.log.ops().empty()) << "no window, no wake event";

  FakeApp emitFails;
  emitFails.failEmits = true;
  CommandAnswer a = run(emitFails, "show_fox", R"({"visible": true})");
  EXPECT_TRUE(a.ok);
}

TEST(FoxPlacement, BottomRightOfTheWorkAreaWithinItsEdges) {
  struct Case {
    Rect area;
    PhysicalSize outer;
    std::string op;
  };
  // The position is the work area's right and bottom edge, less the window's size, less 24 on the
  // right and 8 below, but not beyond the area's left or top edge. First row: 1920 - 136 - 24 =
  // 1760 and 1040 - 118 - 8 = 914. In the third row x would be 200 - 136 - 24 = 40, left of the
  // area, so it becomes 100, while y stays 1050 - 118 - 8 = 924.
  const std::vector<Case> cases{
      {{0, 0, 1920, 1040}, {136, 118}, "fox.setPhysicalPosition 1760,914"},
      // Narrower and lower than the window plus margins: left and top edges.
      {{0, 0, 150, 120}, {136, 118}, "fox.setPhysicalPosition 0,0"},
      {{100, 50, 100, 1000}, {136, 118}, "fox.setPhysicalPosition 100,924"},
      // Exactly the window plus the margins: the edge itself.
      {{0, 0, 160, 126}, {136, 118}, "fox.setPhysicalPosition 0,0"},
      // Monitors left of and above the origin.
      {{-1920, -200, 1920, 1080}, {136, 118}, "fox.setPhysicalPosition -160,754"},
      {{-1280, -1024, 1280, 984}, {272, 236}, "fox.setPhysicalPosition -296,-284"},
      {{-1280, -1024, 200, 100}, {272, 236}, "fox.setPhysicalPosition -1280,-1024"},
      // A second monitor to the right of the first.
      {{2560, 0, 2560, 1400}, {264, 228}, "fox.setPhysicalPosition 4832,1164"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    FakeApp app;
    // The area's own origin counts: with x -1920 and width 1920 the right edge is 0, so the window
    // lands at -160.
    app.primary->workArea = c.area;
    app.win("fox").outer = c.outer;
    place_fox_at_start(app);
    EXPECT_EQ(app.log.ops(), Ops{c.op});
  }
}

// Each block takes away one thing the placement needs and expects no position to be sent, rather
// than one worked out from a default.
TEST(FoxPlacement, StopsQuietlyWithoutWindowMonitorOrSize) {
  FakeApp noFox;
  noFox.removeWindow("fox");
  place_fox_at_start(noFox);
  EXPECT_TRUE(noFox.log.ops().empty());

  FakeApp noMonitor;
  noMonitor.primary.reset();
  place_fox_at_start(noMonitor);
  EXPECT_TRUE(noMonitor.log.ops().empty());

  FakeApp noSize;
  noSize.win("fox").outer.reset();
  place_fox_at_start(noSize);
  EXPECT_TRUE(noSize.log.ops().empty());
}

// ---------------------------------------------------------------------------------------------
// Tray.

TEST(TrayMenu, HasElevenEntriesInOrder) {
  // A separator has an empty id and text. The loop below derives the expected separator flag from
  // the empty id, so an ordinary entry added here needs an id.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"open_today", "Open Today"},
      {"quick_add", "Quick Add Todo"},
      {"check_now", "Check Progress Now"},
      {"", ""},
      {"fox_toggle", "Fox: Show / Hide"},
      {"fox_taskbar", "Fox Size: Taskbar"},
      {"fox_small", "Fox Size: Desktop"},
      {"fox_big", "Fox Size: Big"},
      {"", ""},
      {"pause_nudges", "Pause Nudges 1h"},
      {"quit", "Quit"},
  };
  const auto& items = tray_menu_items();
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].id, expected[i].first);
    EXPECT_EQ(items[i].text, expected[i].second);
    EXPECT_EQ(items[i].separator, expected[i].first.empty());
  }
  EXPECT_STREQ(kTrayIconId, "tavo-tray");
  EXPECT_STREQ(kTrayTooltip, "Tavo Doroz");
}

TEST(TrayMenu, EachActionHasItsEffectsInOrder) {
  struct Case {
    std::string id;
    bool foxShown;
    Ops ops;
  };
  const Ops openMain{"main.show", "main.unminimize", "main.setFocus"};
  // Ids are matched exactly, and an unknown one such as "Quit" or "separator" has no effect.
  // fox_toggle asks the window first and picks hide or show from the reply, hence one row per
  // starting state. The size entries resize before they announce the size, whose name is logged as
  // JSON text and so carries quotes.
  const std::vector<Case> cases{
      {"open_today", true, openMain},
      {"quick_add", true, {"quick_add.center", "quick_add.show", "quick_add.setFocus"}},
      {"check_now", true, {"emitTo main tray://check_now null", "main.show", "main.unminimize", "main.setFocus"}},
      {"fox_toggle", true, {"fox.isVisible", "fox.hide"}},
      {"fox_toggle", false, {"fox.isVisible", "fox.show", "emitAll fox://wake null"}},
      {"fox_taskbar", true, {"fox.setLogicalSize 96x64", "emitAll fox://size \"taskbar\""}},
      {"fox_small", true, {"fox.setLogicalSize 136x118", "emitAll fox://size \"small\""}},
      {"fox_big", true, {"fox.setLogicalSize 264x228", "emitAll fox://size \"big\""}},
      {"pause_nudges", true, {"emitTo main tray://pause_nudges 60"}},
      {"quit", false, {"exit 0"}},
      {"separator", true, {}},
      {"Quit", true, {}},
      {"", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FakeApp app;
    app.win("fox").visible = c.foxShown;
    on_tray_menu_action(app, c.id);
    EXPECT_EQ(app.log.ops(), c.ops);
  }
}

// With sends failing, the windows are still shown and resized. Choosing pause_nudges twice sends
// twice, as no repeat is dropped.
TEST(TrayMenu, FailedSendsDoNotStopTheAction) {
  FakeApp app;
  app.failEmits = true;
  on_tray_menu_action(app, "check_now");
  on_tray_menu_action(app, "fox_small");
  on_tray_menu_action(app, "pause_nudges");
  on_tray_menu_action(app, "pause_nudges");
  EXPECT_EQ(app.log.ops(), (Ops{"emitTo main tray://check_now null", "main.show", "main.unminimize", "main.setFocus",
                                "fox.setLogicalSize 136x118", "emitAll fox://size \"small\"",
                                "emitTo main tray://pause_nudges 60", "emitTo main tray://pause_nudges 60"}));
}

// The toggle logs nothing, not even the visibility query. The size action still announces its size
// without a window, unlike show_fox, which then sends no wake event.
TEST(TrayMenu, ToggleWithoutFoxWindowDoesNothing) {
  FakeApp app;
  app.removeWindow("fox");
  on_tray_menu_action(app, "fox_toggle");
  on_tray_menu_action(app, "fox_big");
  EXPECT_EQ(app.log.ops(), Ops{"emitAll fox://size \"big\""});
}

TEST(TrayIcon, OnlyALeftButtonReleaseOpensMain) {
  using K = TrayIconEventKind;
  using B = TrayMouseButton;
  using S = TrayButtonState;
  // Three things must hold together: a click, the left button and the release. The press of the
  // same click is ignored, so one click opens main once. The double click, enter, move and leave
  // rows keep Left and Up to prove that the kind alone rules them out.
  const std::vector<std::pair<TrayIconEvent, bool>> cases{
      {{K::Click, B::Left, S::Up}, true},       {{K::Click, B::Left, S::Down}, false},
      {{K::Click, B::Right, S::Up}, false},     {{K::Click, B::Middle, S::Up}, false},
      {{K::DoubleClick, B::Left, S::Up}, false}, {{K::Enter, B::Left, S::Up}, false},
      {{K::Move, B::Left, S::Up}, false},       {{K::Leave, B::Left, S::Up}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    FakeApp app;
    on_tray_icon_event(app, cases[i].first);
    EXPECT_EQ(app.log.ops(), cases[i].second ? (Ops{"main.show", "main.unminimize", "main.setFocus"}) : Ops{});
  }
}

}  // namespace
}  // namespace tavo
