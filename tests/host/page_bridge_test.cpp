// The page channel's routing: own commands to the handler program start gives it (the dispatcher),
// shell commands through the grants, exactly one answer per call on the GUI thread, and no answer
// for a page that reloaded.
#include "shell/page_bridge.h"
#include "commands/window_ops.h"
#include "config/app_config.h"
#include "core/shell_commands.h"
#include "fake_app.h"
#include "lib/dispatcher.h"
#include "qt_test_app.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavo {
namespace {

// One emission of PageBridge::answer. `value` is the parsed result when `ok` is true and the error
// text otherwise; `onGuiThread` is noted at the moment the signal is delivered.
struct Answer {
  std::string id;
  bool ok;
  nlohmann::json value;
  bool onGuiThread;
};

// Builds bridges for chosen window labels over one fake application and collects all their answers
// in `answers`, in order of arrival. A test calls into a bridge, pumps events with waitAnswers(),
// then checks the answers, the handler count in `runs` and the operations logged by `app`.
class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object has to exist first, because the answer recorder compares the current
    // thread with the one it belongs to.
    test::qt_app();
    // Names that the grant table knows but that no service of this binary registers.
    ShellCommandRegistry::instance().add("menu.popup", [this](const CommandCall& call, const nlohmann::json& args) {
      ++runs;
      lastArgs = args;
      lastLabel = call.windowLabel;
      call.answer(CommandAnswer::success({{"echo", args}}));
    });
    ShellCommandRegistry::instance().add("notification.cancel", [this](const CommandCall& call, const nlohmann::json&) {
      ++runs;
      call.answer(CommandAnswer::success(nullptr));
    });
  }

  // A window's channel as program start makes it: plain names go to the dispatcher.
  std::unique_ptr<PageBridge> bridge(const std::string& label, PlainCommandHandler plainCommands = dispatch_command) {
    auto b = std::make_unique<PageBridge>(label, &app, &build_app_context().capabilities, std::move(plainCommands));
    // The connection names no receiver object, so the lambda runs directly on whichever thread
    // emits the signal. With a receiver, Qt could queue the delivery to that object's thread and
    // hide an emission from the wrong one.
    QObject::connect(b.get(), &PageBridge::answer, [this](const QString& id, bool ok, const QString& json) {
      answers.push_back({id.toStdString(), ok, nlohmann::json::parse(json.toStdString()),
                         QThread::currentThread() == QCoreApplication::instance()->thread()});
    });
    return b;
  }

  // `n` is the total since `answers` was last cleared, not the number of new answers. More than
  // `n` also passes, so a test that wants an exact count pumps a little longer and then compares
  // the size.
  bool waitAnswers(size_t n) {
    return test::pump_until([&] { return answers.size() >= n; }, 3000);
  }

  // Bridges are given this object's address. They are locals of the test bodies, so they are gone
  // before the fixture destroys it.
  testing::FakeApp app;
  std::vector<Answer> answers;
  std::atomic<int> runs{0};
  nlohmann::json lastArgs;
  std::string lastLabel;
};

TEST_F(PageBridgeTest, OwnCommandsGoToTheDispatcherFromEveryWindow) {
  for (const char* label : {"main", "quick_add", "fox", "chat"}) {
    // Without the clear, the answer for the previous window would satisfy waitAnswers(1) at once.
    answers.clear();
    auto b = bridge(label);
    b->call("7", "is_fox_visible", "{}");
    ASSERT_TRUE(waitAnswers(1)) << label;
    EXPECT_EQ(answers[0].id, "7");
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].value, true);
  }
  answers.clear();
  auto b = bridge("fox");
  b->call("8", "openMain", "{}");
  // The integer 1 is not converted to true; the argument has to be a JSON boolean.
  b->call("9", "show_fox", R"({"visible":1})");
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_EQ(answers[0].value, "Command openMain not found");
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[1].value, "invalid args `visible` for command `show_fox`: invalid type: integer `1`, expected a boolean");
}

TEST_F(PageBridgeTest, PlainNamesGoOnlyToTheHandlerTheBridgeWasGiven) {
  // The handler gets the call with the bridge's own label and application; what it declines, or
  // every plain name when there is no handler, is answered as not found.
  std::vector<std::pair<std::string, std::string>> seen;
  // Returning true means the handler took the call and owes the answer; returning false leaves the
  // answer to the bridge.
  auto own = bridge("chat", [&](CommandCall call) {
    seen.emplace_back(call.name, call.argsJson);
    if (call.name != "ping") return false;
    EXPECT_EQ(call.windowLabel, "chat");
    EXPECT_EQ(call.app, &app);
    call.answer(CommandAnswer::success("pong"));
    return true;
  });
  own->call("1", "ping", R"({"n":1})");
  // Empty argument text reaches the handler as "{}", as the second entry of `seen` shows.
  own->call("2", "is_fox_visible", "");
  auto none = bridge("main", nullptr);
  none->call("3", "is_fox_visible", "{}");
  ASSERT_TRUE(waitAnswers(3));
  using Seen = std::vector<std::pair<std::string, std::string>>;
  // Two entries only: the call on `none` did not reach the handler of the other bridge.
  EXPECT_EQ(seen, (Seen{{"ping", R"({"n":1})"}, {"is_fox_visible", "{}"}}));
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, "pong");
  EXPECT_EQ(answers[1].value, "Command is_fox_visible not found");
  EXPECT_EQ(answers[2].value, "Command is_fox_visible not found");
  EXPECT_FALSE(answers[2].ok);
  // The dispatcher's is_fox_visible would have logged fox.isVisible, so an empty log shows that it
  // was not used as a fallback.
  EXPECT_TRUE(app.log.ops().empty());
}

TEST_F(PageBridgeTest, ShellCommandsAreCheckedAgainstTheGrantsBeforeTheHandlerRuns) {
  auto fox = bridge("fox");
  fox->call("1", "notification.cancel", "{}");
  fox->call("2", "http.fetch", R"({"url":"https://example.com/"})");
  // The number is 2^64 - 1. Passing it through a double would round it to 2^64, so the echo shows
  // that integers keep all their digits.
  fox->call("3", "menu.popup", R"({"n":18446744073709551615})");
  // This name gets past the grants but has no handler, hence "not found" below instead of "not
  // allowed".
  fox->call("4", "path.join", "{}");
  fox->call("5", "menu.popup", "{not json");
  ASSERT_TRUE(waitAnswers(5));
  EXPECT_EQ(answers[0].value, "Command notification.cancel not allowed by ACL");
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[1].value, "Command http.fetch not allowed by ACL");
  EXPECT_TRUE(answers[2].ok);
  EXPECT_EQ(answers[2].value["echo"]["n"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(lastLabel, "fox");  // the bridge's own label, never one from the page
  EXPECT_EQ(answers[3].value, "Command path.join not found");
  EXPECT_FALSE(answers[4].ok);
  // Only call 3 ran a handler: the refused notification.cancel and the unparsable menu.popup were
  // both stopped before theirs.
  EXPECT_EQ(runs.load(), 1);

  auto main = bridge("main");
  main->call("6", "notification.cancel", "{}");
  // The five earlier answers are still in the list, so the new one is the sixth, at index 5.
  ASSERT_TRUE(waitAnswers(6));
  EXPECT_TRUE(answers[5].ok);
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(PageBridgeTest, AnswersFromOtherThreadsArriveOnceOnTheGuiThread) {
  std::thread worker;
  ShellCommandRegistry::instance().add("menu.items", [&worker](const CommandCall& call, const nlohmann::json&) {
    // The callback is copied into the thread because `call` is only a reference that may not
    // outlive the handler.
    worker = std::thread([answer = call.answer] {
      answer(CommandAnswer::success(1));
      answer(CommandAnswer::success(2));  // a second answer is dropped
    });
  });
  auto b = bridge("chat");
  b->call("a", "menu.items", "{}");
  ASSERT_TRUE(waitAnswers(1));
  // After the join both answers have been given, so the pumping that follows would bring out a
  // second delivery. A thread still joinable at its destruction would also end the program.
  worker.join();
  // The condition is never true, so this pumps events for the full time limit and gives an
  // unwanted extra answer the chance to arrive before the count is checked.
  test::pump_until([] { return false; }, 100);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value, 1);
  EXPECT_TRUE(answers[0].onGuiThread);
}

TEST_F(PageBridgeTest, HandlersThatThrowOrDropTheAnswerStillAnswerOnce) {
  ShellCommandRegistry::instance().add("menu.text", [](const CommandCall&, const nlohmann::json&) {
    throw std::runtime_error("boom");
  });
  // Returns without using or keeping `call.answer`. The page must still get a failure, or its call
  // would wait forever.
  ShellCommandRegistry::instance().add("menu.remove", [](const CommandCall&, const nlohmann::json&) {});
  auto b = bridge("main");
  b->call("t", "menu.text", "{}");
  b->call("d", "menu.remove", "{}");
  ASSERT_TRUE(waitAnswers(2));
  test::pump_until([] { return false; }, 100);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].id, "t");
  EXPECT_EQ(answers[0].value, "boom");
  EXPECT_EQ(answers[1].id, "d");
  EXPECT_FALSE(answers[1].ok);
}

TEST_F(PageBridgeTest, AnswersOwedToAReloadedPageAreDropped) {
  std::function<void(CommandAnswer)> held;
  ShellCommandRegistry::instance().add("menu.insert", [&held](const CommandCall& call, const nlohmann::json&) {
    held = call.answer;
  });
  auto b = bridge("main");
  b->call("1", "menu.insert", "{}");
  // Nothing has pumped events yet, so this also shows that the handler runs inside call() itself.
  ASSERT_TRUE(held);
  b->newDocument();  // the page reloads; its new document reuses call id "1"
  b->call("1", "is_fox_visible", "{}");
  ASSERT_TRUE(waitAnswers(1));
  // The old callback belongs to a call with the same id "1". If it were delivered, the new
  // document would take "stale" as an answer to its own call.
  held(CommandAnswer::success("stale"));
  held = nullptr;
  test::pump_until([] { return false; }, 150);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value, true);
}

TEST_F(PageBridgeTest, APostRunsItsCommandThroughTheGrantsAndAnswersNothing) {
  register_window_and_event_commands();
  auto fox = bridge("fox");
  fox->post("window.set_position", R"({"x":10,"y":20})");
  fox->post("window.set_position", R"({"x":11,"y":20})");
  fox->post("http.fetch", R"({"url":"https://example.com/"})");  // not granted to the fox: nothing
  // As a call, this and the two posts below would be answered with an error; as posts they fail
  // silently.
  fox->post("menu.popup", "{not json");
  fox->post("no.such", "{}");
  fox->post("show_fox", R"({"visible":1})");
  // A call after the posts is answered after them: the posts ran first, in order, and answered nothing.
  fox->call("1", "is_fox_visible", "{}");
  ASSERT_TRUE(waitAnswers(1));
  test::pump_until([] { return false; }, 100);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].id, "1");
  // The log holds the two granted moves in posting order, then the read made by the final call.
  // Neither the refused posts nor show_fox with its bad argument left a trace.
  EXPECT_EQ(app.log.ops(), (std::vector<std::string>{"fox.setPhysicalPosition 10,20", "fox.setPhysicalPosition 11,20", "fox.isVisible"}));
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(PageBridgeTest, APostWrittenAsThePostedPropertyRunsLikeAPostAndAnythingElseRunsNothing) {
  register_window_and_event_commands();
  auto fox = bridge("fox");
  // A post is a list of exactly two strings, the command name and its argument text. Lists of one,
  // three or no strings are ignored below, and the valid write after them still runs.
  fox->setPosted({"window.set_position", R"({"x":10,"y":20})"});
  fox->setPosted({"window.set_position"});                                 // no arguments: no post
  fox->setPosted({"window.set_position", R"({"x":12,"y":20})", "extra"});  // more than a post: none
  fox->setPosted({});
  fox->setPosted({"http.fetch", R"({"url":"https://example.com/"})"});  // not granted to the fox: nothing
  fox->setPosted({"window.set_position", R"({"x":11,"y":20})"});
  // The property keeps nothing of what was written; reading it gives an empty list.
  EXPECT_TRUE(fox->posted().isEmpty());
  fox->call("1", "is_fox_visible", "{}");
  ASSERT_TRUE(waitAnswers(1));
  test::pump_until([] { return false; }, 100);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(app.log.ops(), (std::vector<std::string>{"fox.setPhysicalPosition 10,20", "fox.setPhysicalPosition 11,20", "fox.isVisible"}));
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(PageBridgeTest, DeeplyNestedArgumentsAreRefusedBeforeAnythingReadsThem) {
  register_window_and_event_commands();
  // arrays(2) gives [[]] and objects(2) gives {"a":{"a":1}}, so `n` is the nesting depth in both.
  auto arrays = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  auto objects = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += R"({"a":)";
    return s + "1" + std::string(n, '}');
  };
  // Copying or printing these would overflow the stack and end the program.
  const std::pair<std::string, std::string> refused[] = {
      {"event.emit", R"({"event":"x","payload":)" + arrays(100000) + "}"},
      {"event.emit_to", R"({"event":"x","target":"main","payload":)" + objects(60000) + "}"},
      {"menu.popup", R"({"values":)" + arrays(100000) + "}"},
      {"show_fox", R"({"visible":)" + objects(100000) + "}"},
      {"menu.popup", R"({"n":)" + arrays(256) + "}"},  // the argument object is the first level
  };
  auto b = bridge("main");
  // The call id is the index, and answers arrive in call order, so answers[i] belongs to
  // refused[i].
  for (size_t i = 0; i < std::size(refused); ++i) b->call(QString::number(i), QString::fromStdString(refused[i].first), QString::fromStdString(refused[i].second));
  ASSERT_TRUE(waitAnswers(std::size(refused)));
  for (size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_FALSE(answers[i].ok) << refused[i].first;
    // Shell commands and the dispatcher's show_fox get the same message, so the depth is checked
    // ahead of either route. Otherwise show_fox would complain about the type of `visible`.
    EXPECT_EQ(answers[i].value, "invalid arguments for command " + refused[i].first + ": nested deeper than 256 levels");
  }
  EXPECT_EQ(runs.load(), 0);
  EXPECT_TRUE(app.log.ops().empty());

  // Up to the limit, and brackets inside strings, pass; the channel goes on answering.
  answers.clear();
  // 255 arrays inside the argument object make 256 levels, exactly the limit; the 256 arrays
  // refused above made 257.
  b->call("a", "menu.popup", QString::fromStdString(R"({"n":)" + arrays(255) + "}"));
  // The string holds 1000 opening brackets, an escaped quote and a brace. A depth count that
  // looked inside strings would pass 256, and one that took the escaped quote for the end of the
  // string would misread what follows.
  b->call("b", "menu.popup", QString::fromStdString(R"({"s":")" + std::string(1000, '[') + R"(\"{"})"));
  b->call("c", "is_fox_visible", "{}");
  ASSERT_TRUE(waitAnswers(3));
  EXPECT_TRUE(answers[0].ok);
  EXPECT_TRUE(answers[1].ok);
  EXPECT_EQ(lastArgs["s"], std::string(1000, '[') + "\"{");
  EXPECT_EQ(answers[2].value, true);
}

}  // namespace
}  // namespace tavo
