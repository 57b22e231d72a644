/*
 * Exercises the path of a command call from its name and JSON text to its answer. A name is looked
 * up in the command table, the arguments are decoded in the order of the row, and the body runs
 * only if decoding succeeds. Immediate commands answer on the calling thread before
 * dispatch_command returns, while task commands answer later from another thread. The decoding
 * tests call the decoder directly with a table row; the running tests go through dispatch_command
 * and read the window operations that FakeApp logs. The last tests drive TaskRuntime by itself to
 * check concurrency, its worker cap and draining.
 */
#include "lib/dispatcher.h"
#include "core/task_runtime.h"

#include "fake_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace tavo {
namespace {

using testing::FakeApp;
using namespace std::chrono_literals;

// The count tells no answer from one and from several. While it is 0, the answer field holds only
// its default value.
struct Answered {
  int count = 0;
  CommandAnswer answer;
};

// Dispatches on this thread and returns what was answered before dispatch_command returned.
std::pair<bool, Answered> dispatch_now(const std::string& name, const std::string& args, AppHandle* app = nullptr) {
  // Shared ownership keeps the record alive for as long as the callback exists, even if that is
  // longer than this function.
  auto got = std::make_shared<Answered>();
  CommandCall call;
  call.name = name;
  call.argsJson = args;
  call.app = app;
  call.answer = [got](CommandAnswer a) {
    ++got->count;
    got->answer = std::move(a);
  };
  const bool taken = dispatch_command(std::move(call));
  // The record is copied here, so an answer that arrives later does not show in the result. That
  // makes this helper fit for immediate commands and for names that are not taken, but not for
  // task commands.
  return {taken, *got};
}

// An unknown name throws with that name in the message, so a typo in a test case fails readably
// instead of dereferencing null.
const CommandRow& row(std::string_view name) {
  const CommandRow* r = CommandTable::find(name);
  if (!r) throw std::runtime_error("no row " + std::string(name));
  return *r;
}

// ---------------------------------------------------------------------------------------------

TEST(DispatcherTable, HoldsTheCommandsWithArgumentsInOrder) {
  struct Expected {
    const char* name;
    // The order matters as well as the content: decoded values are stored by position in this
    // order, and the first failing argument in it is the one reported.
    std::vector<std::pair<std::string, ArgType>> args;
    CommandMode mode;
  };
  using enum ArgType;
  const CommandMode I = CommandMode::Immediate, T = CommandMode::Task;
  const std::vector<Expected> expected{
      {"open_main", {}, I},
      {"open_quick_add", {}, I},
      {"close_quick_add", {}, I},
      {"open_chat", {}, I},
      {"close_chat", {}, I},
      {"show_fox", {{"visible", Bool}}, I},
      {"set_fox_size", {{"width", F64}, {"height", F64}}, I},
      {"is_fox_visible", {}, I},
      {"quit_app", {}, I},
      {"fs_list", {{"base", Text}, {"rel", OptText}}, I},
      {"fs_read", {{"base", Text}, {"rel", Text}, {"maxBytes", OptU64}}, I},
      {"fs_write", {{"base", Text}, {"rel", Text}, {"content", Text}, {"append", OptBool}}, I},
      {"fs_delete", {{"base", Text}, {"rel", Text}}, I},
      {"scan_git_repo", {{"path", Text}, {"sinceHours", U32}}, I},
      {"active_window", {}, I},
      {"http_get", {{"url", Text}, {"maxBytes", OptU64}, {"timeoutMs", OptU64}, {"accept", OptText}}, T},
      {"run_shell", {{"command", Text}, {"cwd", OptText}, {"timeoutMs", OptU64}}, T},
      {"tg_send_file", {{"token", Text}, {"chatId", I64}, {"folder", Text}, {"name", Text}}, T},
      {"run_git", {{"args", TextList}, {"cwd", OptText}}, T},
  };
  auto rows = CommandTable::rows();
  // The sizes must match before the loop, which indexes the rows by the length of the expected
  // list. The same holds for the argument lists below.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].mode, expected[i].mode);
    ASSERT_EQ(rows[i].args.size(), expected[i].args.size());
    for (std::size_t k = 0; k < rows[i].args.size(); ++k) {
      EXPECT_EQ(rows[i].args[k].key, expected[i].args[k].first);
      EXPECT_EQ(rows[i].args[k].type, expected[i].args[k].second);
    }
    // Comparing addresses proves that lookup returns the table's own row. It would also fail if an
    // earlier row had the same name.
    EXPECT_EQ(CommandTable::find(expected[i].name), &rows[i]);
  }
}

TEST(DispatcherLookup, UnknownNamesAreNotTakenAndNotAnswered) {
  // Near misses of real names: camel case, other capitals, a trailing space, a cut-off name, an
  // extra suffix and the empty string. None may match, since lookup is exact.
  for (const char* name : {"openMain", "Open_main", "OPEN_MAIN", "open_main ", "fs_lis", "close_quick_add_", "", "sql.execute"}) {
    SCOPED_TRACE(name);
    auto [taken, got] = dispatch_now(name, "{}");
    EXPECT_FALSE(taken);
    // A name that is not taken leaves the callback uncalled, so reporting the failure is up to the
    // caller, with the text checked below.
    EXPECT_EQ(got.count, 0);
  }
  EXPECT_EQ(command_not_found_text("openMain"), "Command openMain not found");
}

TEST(DispatcherLookup, CommandWithoutArgumentsAcceptsAnyObject) {
  FakeApp app;
  // Keys the command does not declare are ignored, even "visible" with a value that show_fox would
  // reject.
  for (const char* args : {"{}", "{\"x\": 1}", "{\"visible\": \"no\"}"}) {
    // The same app serves each round, so the log is emptied to keep the operations of one round
    // out of the next.
    app.log.clear();
    auto [taken, got] = dispatch_now("open_main", args, &app);
    EXPECT_TRUE(taken);
    ASSERT_EQ(got.count, 1) << "immediate commands answer before dispatch returns";
    EXPECT_TRUE(got.answer.ok);
    EXPECT_TRUE(got.answer.value.is_null());
    EXPECT_EQ(app.log.ops(), (std::vector<std::string>{"main.show", "main.unminimize", "main.setFocus"}));
  }
}

// ---------------------------------------------------------------------------------------------
// Argument decoding: each case is a command, its argument text, and either the full failure text
// or nothing (accepted).

struct DecodeCase {
  const char* command;
  std::string args;
  // Empty means that the arguments must be accepted; otherwise this is the whole message, compared
  // character for character.
  std::optional<std::string> error;
};

// Each DecodeCase becomes a test of its own, so one wrong message does not hide the others.
class DispatcherDecodeCase : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DispatcherDecodeCase, GivesTheExactFailureOrAccepts) {
  const DecodeCase& c = GetParam();
  DecodeResult r = decode_command_args(row(c.command), c.args, false);
  if (c.error) {
    ASSERT_TRUE(r.error.has_value()) << "accepted " << c.args;
    EXPECT_EQ(*r.error, *c.error);
    // A failure hands back no values at all, even when earlier arguments had decoded well, so a
    // body cannot run on half a list.
    EXPECT_TRUE(r.values.empty());
  } else {
    // The streamed text is evaluated only when the expectation fails, and then the error is
    // present, so dereferencing it here is valid.
    EXPECT_FALSE(r.error.has_value()) << *r.error;
    // There is one value per declared argument, including optional ones that were not given.
    // Positions therefore stay fixed whatever the caller leaves out.
    EXPECT_EQ(r.values.size(), row(c.command).args.size());
  }
}

// Builds the fixed frame of the message for scan_git_repo, so that its many cases spell out only
// the key and the reason.
std::string git_err(const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `scan_git_repo`: " + reason;
}

// Two kinds of failure are kept apart. A value of the wrong kind is an "invalid type": 5.0 counts
// as floating point because of how it is written, though it is whole. An integer outside the range
// is an "invalid value": for u32, 4294967295 passes and 4294967296 does not. Integers too big for
// 64 bits must appear in the message with all their digits, so they cannot pass through a double
// on the way.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, DispatcherDecodeCase,
    ::testing::Values(
        // Floats take whole numbers; a string of digits is no number.
        DecodeCase{"set_fox_size", R"({"width": 136, "height": 118})", std::nullopt},
        DecodeCase{"set_fox_size", R"({"width": "136", "height": 118})",
                   "invalid args `width` for command `set_fox_size`: invalid type: string \"136\", expected f64"},
        DecodeCase{"set_fox_size", R"({"width": 1, "height": true})",
                   "invalid args `height` for command `set_fox_size`: invalid type: boolean `true`, expected f64"},
        DecodeCase{"set_fox_size", R"({"width": 1})",
                   "invalid args `height` for command `set_fox_size`: command set_fox_size missing required key height"},
        // Integers as written, within the type's range.
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": 24.5})",
                   git_err("sinceHours", "invalid type: floating point `24.5`, expected u32")},
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": -1})",
                   git_err("sinceHours", "invalid value: integer `-1`, expected u32")},
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": 4294967296})",
                   git_err("sinceHours", "invalid value: integer `4294967296`, expected u32")},
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": 4294967295})", std::nullopt},
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": 0})", std::nullopt},
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": 1e2})",
                   git_err("sinceHours", "invalid type: floating point `100.0`, expected u32")},
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": 5.0})",
                   git_err("sinceHours", "invalid type: floating point `5.0`, expected u32")},
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": 2E0})",
                   git_err("sinceHours", "invalid type: floating point `2.0`, expected u32")},
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": "24"})",
                   git_err("sinceHours", "invalid type: string \"24\", expected u32")},
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": 99999999999999999999999})",
                   git_err("sinceHours", "invalid value: integer `99999999999999999999999`, expected u32")},
        // The first failing argument in table order ends the call.
        DecodeCase{"scan_git_repo", "{}", git_err("path", "command scan_git_repo missing required key path")},
        DecodeCase{"scan_git_repo", R"({"sinceHours": "x", "path": 5})",
                   git_err("path", "invalid type: integer `5`, expected a string")},
        DecodeCase{"scan_git_repo", R"({"Path": "/r", "sinceHours": 1})",
                   git_err("path", "command scan_git_repo missing required key path")},
        // Arguments that are not an object at all.
        DecodeCase{"scan_git_repo", "[\"/r\", 1]", git_err("path", "command scan_git_repo missing required key path")},
        DecodeCase{"scan_git_repo", "null", git_err("path", "command scan_git_repo missing required key path")},
        DecodeCase{"scan_git_repo", "{\"path\": ", git_err("path", "command scan_git_repo missing required key path")},
        DecodeCase{"open_main", "[1, 2]", std::nullopt},
        // A repeated key: the last value counts.
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": 99999999999999999999, "sinceHours": 7})",
                   std::nullopt},
        DecodeCase{"scan_git_repo", R"({"path": "/r", "sinceHours": 7, "sinceHours": 1.5})",
                   git_err("sinceHours", "invalid type: floating point `1.5`, expected u32")},
        // Booleans are never numbers, and null is not false.
        DecodeCase{"show_fox", R"({"visible": 1})",
                   "invalid args `visible` for command `show_fox`: invalid type: integer `1`, expected a boolean"},
        DecodeCase{"show_fox", R"({"visible": null})",
                   "invalid args `visible` for command `show_fox`: invalid type: null, expected a boolean"},
        DecodeCase{"show_fox", R"({"visible": [true]})",
                   "invalid args `visible` for command `show_fox`: invalid type: sequence, expected a boolean"},
        DecodeCase{"show_fox", R"({"visible": {"v": true}})",
                   "invalid args `visible` for command `show_fox`: invalid type: map, expected a boolean"},
        DecodeCase{"show_fox", R"({"visible": -0.5})",
                   "invalid args `visible` for command `show_fox`: invalid type: floating point `-0.5`, expected a boolean"},
        // Strings are shown quoted with backslash escapes.
        DecodeCase{"show_fox", R"({"visible": "say \"hi\"\n\tC:\\x \u001b \u007f ok"})",
                   "invalid args `visible` for command `show_fox`: invalid type: string "
                   "\"say \\\"hi\\\"\\n\\tC:\\\\x \\u{1b} \\u{7f} ok\", expected a boolean"},
        DecodeCase{"show_fox", R"({"visible": "r\r z\u0000 c1\u0085 é🦊"})",
                   "invalid args `visible` for command `show_fox`: invalid type: string "
                   "\"r\\r z\\0 c1\\u{85} é🦊\", expected a boolean"},
        // Optional arguments: absent and null mean not given; anything else must have the type.
        DecodeCase{"fs_list", R"({"base": "/w"})", std::nullopt},
        DecodeCase{"fs_list", R"({"base": "/w", "rel": null})", std::nullopt},
        DecodeCase{"fs_list", R"({"base": "/w", "rel": 5})",
                   "invalid args `rel` for command `fs_list`: invalid type: integer `5`, expected a string"},
        DecodeCase{"fs_write", R"({"base": "/w", "rel": "a", "content": "x", "append": 0})",
                   "invalid args `append` for command `fs_write`: invalid type: integer `0`, expected a boolean"},
        DecodeCase{"fs_write", R"({"base": "/w", "rel": "a", "append": true})",
                   "invalid args `content` for command `fs_write`: command fs_write missing required key content"},
        // u64 bounds.
        DecodeCase{"fs_read", R"({"base": "/w", "rel": "a", "maxBytes": 18446744073709551615})", std::nullopt},
        DecodeCase{"fs_read", R"({"base": "/w", "rel": "a", "maxBytes": 18446744073709551616})",
                   "invalid args `maxBytes` for command `fs_read`: invalid value: integer `18446744073709551616`, "
                   "expected u64"},
        DecodeCase{"fs_read", R"({"base": "/w", "rel": "a", "maxBytes": -1})",
                   "invalid args `maxBytes` for command `fs_read`: invalid value: integer `-1`, expected u64"},
        DecodeCase{"fs_read", R"({"base": "/w", "rel": "a", "maxBytes": -18446744073709551617})",
                   "invalid args `maxBytes` for command `fs_read`: invalid value: integer `-18446744073709551617`, "
                   "expected u64"},
        DecodeCase{"fs_read", R"({"base": "/w", "rel": "a", "maxBytes": 1.0e3})",
                   "invalid args `maxBytes` for command `fs_read`: invalid type: floating point `1000.0`, expected u64"},
        // i64 bounds.
        DecodeCase{"tg_send_file", R"({"token": "t", "chatId": -9223372036854775808, "folder": "f", "name": "n"})",
                   std::nullopt},
        DecodeCase{"tg_send_file", R"({"token": "t", "chatId": 9223372036854775807, "folder": "f", "name": "n"})",
                   std::nullopt},
        DecodeCase{"tg_send_file", R"({"token": "t", "chatId": 9223372036854775808, "folder": "f", "name": "n"})",
                   "invalid args `chatId` for command `tg_send_file`: invalid value: integer `9223372036854775808`, "
                   "expected i64"},
        DecodeCase{"tg_send_file", R"({"token": "t", "chatId": -9223372036854775809, "folder": "f", "name": "n"})",
                   "invalid args `chatId` for command `tg_send_file`: invalid value: integer `-9223372036854775809`, "
                   "expected i64"},
        DecodeCase{"tg_send_file", R"({"token": "t", "chatId": 1e3, "folder": "f", "name": "n"})",
                   "invalid args `chatId` for command `tg_send_file`: invalid type: floating point `1000.0`, "
                   "expected i64"},
        DecodeCase{"tg_send_file", R"({"token": "t", "chatId": "-100123", "folder": "f", "name": "n"})",
                   "invalid args `chatId` for command `tg_send_file`: invalid type: string \"-100123\", expected i64"},
        DecodeCase{"http_get", R"({"url": "https://a", "timeoutMs": 1.5, "maxBytes": "x"})",
                   "invalid args `maxBytes` for command `http_get`: invalid type: string \"x\", expected u64"},
        // A list of texts: an array whose every element is a string.
        DecodeCase{"run_git", R"({"args": [], "cwd": null})", std::nullopt},
        DecodeCase{"run_git", R"({"args": ["status", "--short"]})", std::nullopt},
        DecodeCase{"run_git", R"({"args": "status"})",
                   "invalid args `args` for command `run_git`: invalid type: string \"status\", expected a sequence"},
        DecodeCase{"run_git", R"({"args": null})",
                   "invalid args `args` for command `run_git`: invalid type: null, expected a sequence"},
        DecodeCase{"run_git", R"({"args": ["add", 5]})",
                   "invalid args `args` for command `run_git`: invalid type: integer `5`, expected a string"},
        DecodeCase{"run_git", R"({"cwd": "/r"})",
                   "invalid args `args` for command `run_git`: command run_git missing required key args"}));

TEST(DispatcherDecode, KeepsTheDecodedValues) {
  // The JSON order differs from the table order on purpose: "name" comes first in the text but
  // lands in the last slot. The undeclared key "x" takes no slot.
  DecodeResult r = decode_command_args(
      row("tg_send_file"), R"({"name": "a.txt", "token": "t:k", "chatId": -1001234567890, "folder": "/s", "x": [1]})", false);
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.values.size(), 4u);
  // std::get throws if the variant holds another type, so each of these lines checks the stored
  // type as well as the value.
  EXPECT_EQ(std::get<std::string>(r.values[0]), "t:k");
  EXPECT_EQ(std::get<int64_t>(r.values[1]), -1001234567890);
  EXPECT_EQ(std::get<std::string>(r.values[2]), "/s");
  EXPECT_EQ(std::get<std::string>(r.values[3]), "a.txt");

  r = decode_command_args(row("fs_read"), R"({"base": "b", "rel": "r", "maxBytes": 18446744073709551615})", false);
  ASSERT_FALSE(r.error);
  // The largest u64 must survive exactly; a detour through a double or a signed integer would
  // change it.
  EXPECT_EQ(std::get<uint64_t>(r.values[2]), UINT64_MAX);

  r = decode_command_args(row("set_fox_size"), R"({"width": 100.5, "height": 200})", false);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(std::get<double>(r.values[0]), 100.5);
  // The whole number 200 is still stored as a double, because the declared type decides the
  // alternative and not the way the number was written.
  EXPECT_EQ(std::get<double>(r.values[1]), 200.0);

  // rel absent and rel null decode the same way: not given.
  for (const char* args : {R"({"base": "/w"})", R"({"base": "/w", "rel": null})"}) {
    r = decode_command_args(row("fs_list"), args, false);
    ASSERT_FALSE(r.error);
    // An optional argument that was not given is held as monostate, which a body can tell from an
    // empty string.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.values[1])) << args;
  }
  r = decode_command_args(row("run_git"), R"({"args": ["commit", "-m", "a \"b\" $c"], "cwd": " /r "})", false);
  ASSERT_FALSE(r.error);
  // List elements keep their quotes, spaces and dollar signs exactly; nothing is split or
  // expanded.
  EXPECT_EQ(std::get<std::vector<std::string>>(r.values[0]), (std::vector<std::string>{"commit", "-m", "a \"b\" $c"}));
  // Text is not trimmed, so the blanks around the path remain.
  EXPECT_EQ(std::get<std::string>(r.values[1]), " /r ");

  r = decode_command_args(row("fs_write"), R"({"base": "b", "rel": "r", "content": "", "append": false})", false);
  ASSERT_FALSE(r.error);
  // An explicit false is stored as a bool and stays distinct from an argument that was not given.
  EXPECT_EQ(std::get<bool>(r.values[3]), false);
}

TEST(DispatcherDecode, BytesPayloadFailsOnTheFirstArgument) {
  // The last parameter says that the call carried raw bytes instead of JSON. No key can be read
  // from those, so the first declared argument is reported.
  DecodeResult r = decode_command_args(row("scan_git_repo"), "", true);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error,
            "invalid args `path` for command `scan_git_repo`: command scan_git_repo expected a value for key path but "
            "the IPC call used a bytes payload");
  // With no declared arguments there is nothing to miss, so the same payload is accepted.
  EXPECT_FALSE(decode_command_args(row("open_chat"), "", true).error);
}

TEST(DispatcherFloatText, IsTheShortestRoundTripForm) {
  // Whole numbers keep a trailing ".0", so the text still reads as floating point. The cases also
  // fix where the notation changes: 1e15 is written out in full but 1e16 gets an exponent, and
  // 0.00001 is plain while 0.000001 becomes 1e-6.
  const std::vector<std::pair<double, std::string>> cases{
      {24.5, "24.5"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {1e300, "1e300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(shortest_float_text(value), text);
    // Starting from 0 does not weaken the check: if parsing failed, every nonzero case would
    // differ from its value.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, value) << text << " does not read back";
    // Negative zero compares equal to zero, so only the sign bit shows whether the minus sign was
    // kept.
    EXPECT_EQ(std::signbit(back), std::signbit(value)) << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Running and answering.

TEST(DispatcherRun, ArgumentErrorKeepsTheBodyFromRunning) {
  FakeApp app;
  auto [taken, got] = dispatch_now("set_fox_size", R"({"width": "136", "height": 118})", &app);
  EXPECT_TRUE(taken);
  ASSERT_EQ(got.count, 1);
  EXPECT_FALSE(got.answer.ok);
  EXPECT_EQ(got.answer.value,
            "invalid args `width` for command `set_fox_size`: invalid type: string \"136\", expected f64");
  // A size change would have been logged, so an empty log shows that the body never ran.
  EXPECT_TRUE(app.log.ops().empty());
}

TEST(DispatcherRun, QuitAppRequestsExitZeroAndAnswersNull) {
  FakeApp app;
  auto [taken, got] = dispatch_now("quit_app", "{}", &app);
  EXPECT_TRUE(taken);
  ASSERT_EQ(got.count, 1);
  EXPECT_TRUE(got.answer.ok);
  EXPECT_TRUE(got.answer.value.is_null());
  // The exit is only requested from the app, with code 0, so the call can still be answered.
  EXPECT_EQ(app.log.ops(), std::vector<std::string>{"exit 0"});
}

TEST(DispatcherRun, IsFoxVisibleAnswersABoolean) {
  FakeApp app;
  app.win("fox").visible = true;
  EXPECT_EQ(dispatch_now("is_fox_visible", "{}", &app).second.answer.value, true);
  app.win("fox").visible = false;
  EXPECT_EQ(dispatch_now("is_fox_visible", "{}", &app).second.answer.value, false);
  app.win("fox").visible = true;
  // The window is still marked visible, but its operations now fail. The command then answers
  // false instead of passing the failure on.
  app.win("fox").failOps = true;
  EXPECT_EQ(dispatch_now("is_fox_visible", "{}", &app).second.answer.value, false);
  // A window that does not exist counts as not visible: the answer is still ok, with the value
  // false.
  app.removeWindow("fox");
  auto [taken, got] = dispatch_now("is_fox_visible", "{}", &app);
  EXPECT_TRUE(got.answer.ok);
  EXPECT_EQ(got.answer.value, false);
}

TEST(DispatcherRun, ShowFoxAndSetFoxSizeReachTheirBodies) {
  FakeApp app;
  app.win("fox").visible = false;
  auto [t1, a1] = dispatch_now("show_fox", R"({"visible": true})", &app);
  // Both values lie outside the allowed range: the log below shows the width 20 raised to 48 and
  // the height 1000 lowered to 320.
  auto [t2, a2] = dispatch_now("set_fox_size", R"({"width": 20, "height": 1000})", &app);
  EXPECT_TRUE(a1.answer.ok && a1.answer.value.is_null());
  EXPECT_TRUE(a2.answer.ok && a2.answer.value.is_null());
  // Both calls write to one log, so this also checks that showing the fox is followed by its wake
  // event before the resize.
  EXPECT_EQ(app.log.ops(), (std::vector<std::string>{"fox.show", "emitAll fox://wake null", "fox.setLogicalSize 48x320"}));
}

// A task call's answer arrives from another thread, after dispatch_command has returned: the
// answer waits for the test to say dispatch returned, so an inline run would be caught.
TEST(DispatcherTask, ArgumentErrorIsAnsweredFromTheTaskAfterDispatchReturned) {
  std::promise<void> dispatchReturned;
  // The callback captures its own copy of this future by value and waits on that copy from the
  // answering thread.
  std::shared_future<void> returned = dispatchReturned.get_future().share();
  struct Seen {
    bool afterReturn = false;
    std::thread::id thread;
    CommandAnswer answer;
  };
  std::promise<Seen> seen;
  std::atomic<int> answers{0};

  CommandCall call;
  call.name = "tg_send_file";
  // chatId is left out, so the call fails while decoding and no file is sent.
  call.argsJson = R"({"token": "t", "folder": "f", "name": "n"})";
  call.answer = [&, returned](CommandAnswer a) {
    Seen s;
    // The wait is bounded. If the call ran inline, dispatch could not return while the callback
    // waits, so after 5 seconds this becomes false and the test fails instead of hanging.
    s.afterReturn = returned.wait_for(5s) == std::future_status::ready;
    s.thread = std::this_thread::get_id();
    s.answer = std::move(a);
    // fetch_add returns the count before the increment, so only the first answer fulfils the
    // promise. Setting it a second time would throw; a repeat shows up in the counter instead.
    if (answers.fetch_add(1) == 0) seen.set_value(std::move(s));
  };
  ASSERT_TRUE(dispatch_command(std::move(call)));
  // This must come after dispatch_command has returned, because it is the signal the callback
  // waits for.
  dispatchReturned.set_value();

  auto fut = seen.get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  Seen s = fut.get();
  EXPECT_TRUE(s.afterReturn);
  EXPECT_NE(s.thread, std::this_thread::get_id());
  EXPECT_FALSE(s.answer.ok);
  EXPECT_EQ(s.answer.value,
            "invalid args `chatId` for command `tg_send_file`: command tg_send_file missing required key chatId");
  // Gives a stray second answer time to arrive before the count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answers.load(), 1);
}

TEST(DispatcherTask, EveryCallGetsExactlyOneAnswer) {
  constexpr int kCalls = 40;
  // Atomics can be neither copied nor moved, so the vector gets its full size at once and never
  // grows.
  std::vector<std::atomic<int>> counts(kCalls);
  std::latch all(kCalls);
  const char* names[] = {"http_get", "run_shell", "tg_send_file"};
  for (int i = 0; i < kCalls; ++i) {
    CommandCall call;
    call.name = names[i % 3];
    // None of the three commands declares this key and each has a required first argument, so
    // every call fails in decoding and no request, shell or upload starts.
    call.argsJson = "{\"nothing\": " + std::to_string(i) + "}";
    call.answer = [&counts, &all, i](CommandAnswer a) {
      EXPECT_FALSE(a.ok);
      // Only the first answer of a call counts down. A duplicate would otherwise stand in for a
      // call that got no answer, or push the latch below zero, which is not allowed.
      if (counts[i].fetch_add(1) == 0) all.count_down();
    };
    ASSERT_TRUE(dispatch_command(std::move(call)));
  }
  // wait() with a bound: poll the latch.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!all.try_wait() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(all.try_wait());
  // The latch opens at the first answer of the last call, so a short pause lets duplicates show up
  // in the counts.
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(counts[i].load(), 1) << "call " << i;
}

TEST(DispatcherTask, TasksDoNotWaitForEachOther) {
  // Two tasks that each wait for the other can only both finish when they run side by side.
  TaskRuntime runtime(8);
  std::latch both(2);
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    runtime.spawn([&] {
      both.count_down();
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!both.try_wait() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      // If the tasks ran one after the other, the first would give up after 5 seconds without
      // counting. The second would then find the latch open, and the total would be 1 instead of
      // 2.
      if (both.try_wait()) finished.fetch_add(1);
    });
  }
  // This limit is longer than the 5 seconds inside the tasks, so they can give up by themselves
  // before the test stops waiting.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (finished.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(finished.load(), 2);
}

TEST(DispatcherTask, RuntimeRunsQueuedWorkBeyondItsCapAndSurvivesThrowingTasks) {
  std::atomic<int> ran{0};
  {
    // With 2 workers and 50 tasks, most of the work has to queue. The inner scope makes the
    // destructor run before the total is read.
    TaskRuntime runtime(2);
    for (int i = 0; i < 50; ++i) {
      runtime.spawn([&ran, i] {
        ran.fetch_add(1);
        // This throws for 0, 7, 14 and so on up to 49, eight tasks in all. That is more than the
        // two workers, so the queue would stall if each exception cost a worker, and an exception
        // escaping a thread would end the process.
        if (i % 7 == 0) throw std::runtime_error("boom");
      });
    }
    EXPECT_LE(runtime.workerCount(), 2u);
  }  // the destructor waits for the queue to drain
  // Each task counts itself before it may throw, so the eight failing ones are part of the 50.
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace tavo
