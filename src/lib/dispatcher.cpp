/*
 * Matches a plain command name to a row of a fixed table, decodes the call's JSON arguments by
 * that row's argument list and runs the row's body through a thin adapter. The adapters read the
 * decoded values by position and type, so an argument list and its adapter must change together.
 * Both modes share one decode, run and answer function; the mode only decides which thread runs
 * it. Exceptions from decoding or from a body become failure answers.
 */
#include "lib/dispatcher.h"

#include "commands/command_bodies.h"
#include "core/task_runtime.h"

#include <array>
#include <exception>
#include <memory>

namespace tavo {

namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// The bodies as the table runs them.

const std::string& text_arg(const std::vector<ArgValue>& a, std::size_t i) { return std::get<std::string>(a[i]); }

// An argument that was not given is held as monostate, so get_if yields null and the result is
// nullopt. A table type that does not fit would also read as not given here, while text_arg would
// throw.
std::optional<std::string> opt_text_arg(const std::vector<ArgValue>& a, std::size_t i) {
  if (auto* s = std::get_if<std::string>(&a[i])) return *s;
  return std::nullopt;
}

std::optional<bool> opt_bool_arg(const std::vector<ArgValue>& a, std::size_t i) {
  if (auto* b = std::get_if<bool>(&a[i])) return *b;
  return std::nullopt;
}

std::optional<uint64_t> opt_u64_arg(const std::vector<ArgValue>& a, std::size_t i) {
  if (auto* n = std::get_if<uint64_t>(&a[i])) return *n;
  return std::nullopt;
}

// A command with nothing to report still answers: the null value reaches the page as the JSON text
// "null".
CommandAnswer done() { return CommandAnswer::success(nullptr); }

// Window and fox commands: without an application handle there is no window to act on.
template <void (*Fn)(AppHandle&)>
CommandAnswer window_command(AppHandle* app, const std::vector<ArgValue>&) {
  // With no handle the command is skipped, yet the call still succeeds.
  if (app) Fn(*app);
  return done();
}

CommandAnswer run_show_fox(AppHandle* app, const std::vector<ArgValue>& a) {
  if (app) show_fox(*app, std::get<bool>(a[0]));
  return done();
}

CommandAnswer run_set_fox_size(AppHandle* app, const std::vector<ArgValue>& a) {
  if (app) set_fox_size(*app, std::get<double>(a[0]), std::get<double>(a[1]));
  return done();
}

// Without a handle the answer is false, not a failure.
CommandAnswer run_is_fox_visible(AppHandle* app, const std::vector<ArgValue>&) {
  return CommandAnswer::success(app ? is_fox_visible(*app) : false);
}

CommandAnswer run_quit_app(AppHandle* app, const std::vector<ArgValue>&) {
  // The answer goes out only after requestExit has returned.
  if (app) app->requestExit(0);
  return done();
}

CommandAnswer run_fs_list(AppHandle*, const std::vector<ArgValue>& a) { return fs_list(text_arg(a, 0), opt_text_arg(a, 1)); }

CommandAnswer run_fs_read(AppHandle*, const std::vector<ArgValue>& a) {
  return fs_read(text_arg(a, 0), text_arg(a, 1), opt_u64_arg(a, 2));
}

CommandAnswer run_fs_write(AppHandle*, const std::vector<ArgValue>& a) {
  return fs_write(text_arg(a, 0), text_arg(a, 1), text_arg(a, 2), opt_bool_arg(a, 3));
}

CommandAnswer run_fs_delete(AppHandle*, const std::vector<ArgValue>& a) { return fs_delete(text_arg(a, 0), text_arg(a, 1)); }

CommandAnswer run_scan_git_repo(AppHandle*, const std::vector<ArgValue>& a) {
  // U32 arguments arrive as uint64_t, already range-checked by the decoder, so the cast loses
  // nothing: 4294967296 fails in decoding instead of wrapping to 0.
  return scan_git_repo(text_arg(a, 0), static_cast<uint32_t>(std::get<uint64_t>(a[1])));
}

CommandAnswer run_active_window(AppHandle*, const std::vector<ArgValue>&) { return CommandAnswer::success(active_window()); }

CommandAnswer run_http_get(AppHandle*, const std::vector<ArgValue>& a) {
  return http_get(text_arg(a, 0), opt_u64_arg(a, 1), opt_u64_arg(a, 2), opt_text_arg(a, 3));
}

CommandAnswer run_run_shell(AppHandle*, const std::vector<ArgValue>& a) {
  return run_shell(text_arg(a, 0), opt_text_arg(a, 1), opt_u64_arg(a, 2));
}

CommandAnswer run_run_git(AppHandle*, const std::vector<ArgValue>& a) {
  return run_git_command(std::get<std::vector<std::string>>(a[0]), opt_text_arg(a, 1));
}

CommandAnswer run_tg_send_file(AppHandle*, const std::vector<ArgValue>& a) {
  return tg_send_file(text_arg(a, 0), std::get<int64_t>(a[1]), text_arg(a, 2), text_arg(a, 3));
}

// ---------------------------------------------------------------------------------------------
// The table.

using enum ArgType;

// These lists have static storage because the table rows hold only spans over them.
constexpr std::array<ArgSpec, 1> kShowFoxArgs{{{"visible", Bool}}};
constexpr std::array<ArgSpec, 2> kSetFoxSizeArgs{{{"width", F64}, {"height", F64}}};
constexpr std::array<ArgSpec, 2> kFsListArgs{{{"base", Text}, {"rel", OptText}}};
constexpr std::array<ArgSpec, 3> kFsReadArgs{{{"base", Text}, {"rel", Text}, {"maxBytes", OptU64}}};
constexpr std::array<ArgSpec, 4> kFsWriteArgs{{{"base", Text}, {"rel", Text}, {"content", Text}, {"append", OptBool}}};
constexpr std::array<ArgSpec, 2> kFsDeleteArgs{{{"base", Text}, {"rel", Text}}};
constexpr std::array<ArgSpec, 2> kScanGitRepoArgs{{{"path", Text}, {"sinceHours", U32}}};
// The order here sets the indexes run_http_get uses: maxBytes is 1 and timeoutMs is 2. Both are
// OptU64, so swapping them would still compile and decode but hand each number to the wrong
// parameter.
constexpr std::array<ArgSpec, 4> kHttpGetArgs{
    {{"url", Text}, {"maxBytes", OptU64}, {"timeoutMs", OptU64}, {"accept", OptText}}};
constexpr std::array<ArgSpec, 3> kRunShellArgs{{{"command", Text}, {"cwd", OptText}, {"timeoutMs", OptU64}}};
constexpr std::array<ArgSpec, 2> kRunGitArgs{{{"args", TextList}, {"cwd", OptText}}};
// chatId is signed because Telegram uses negative ids for groups.
constexpr std::array<ArgSpec, 4> kTgSendFileArgs{{{"token", Text}, {"chatId", I64}, {"folder", Text}, {"name", Text}}};

constexpr std::span<const ArgSpec> kNoArgs{};

// An Immediate row holds up the event loop until its body returns. Task rows run on worker
// threads, possibly several at once, and their adapters leave the application handle alone. The
// array size must grow with the rows.
const std::array<CommandRow, 19> kTable{{
    {"open_main", kNoArgs, CommandMode::Immediate, &window_command<open_main>},
    {"open_quick_add", kNoArgs, CommandMode::Immediate, &window_command<open_quick_add>},
    {"close_quick_add", kNoArgs, CommandMode::Immediate, &window_command<close_quick_add>},
    {"open_chat", kNoArgs, CommandMode::Immediate, &window_command<open_chat>},
    {"close_chat", kNoArgs, CommandMode::Immediate, &window_command<close_chat>},
    {"show_fox", kShowFoxArgs, CommandMode::Immediate, &run_show_fox},
    {"set_fox_size", kSetFoxSizeArgs, CommandMode::Immediate, &run_set_fox_size},
    {"is_fox_visible", kNoArgs, CommandMode::Immediate, &run_is_fox_visible},
    {"quit_app", kNoArgs, CommandMode::Immediate, &run_quit_app},
    {"fs_list", kFsListArgs, CommandMode::Immediate, &run_fs_list},
    {"fs_read", kFsReadArgs, CommandMode::Immediate, &run_fs_read},
    {"fs_write", kFsWriteArgs, CommandMode::Immediate, &run_fs_write},
    {"fs_delete", kFsDeleteArgs, CommandMode::Immediate, &run_fs_delete},
    {"scan_git_repo", kScanGitRepoArgs, CommandMode::Immediate, &run_scan_git_repo},
    {"active_window", kNoArgs, CommandMode::Immediate, &run_active_window},
    {"http_get", kHttpGetArgs, CommandMode::Task, &run_http_get},
    {"run_shell", kRunShellArgs, CommandMode::Task, &run_run_shell},
    {"tg_send_file", kTgSendFileArgs, CommandMode::Task, &run_tg_send_file},
    // Beside the pages' command table: git for the git skills, with an argument list and no shell.
    {"run_git", kRunGitArgs, CommandMode::Task, &run_run_git},
}};

// find rejects names outside these bounds before it looks at the table, so a new row with a
// shorter or longer name must move them. A row named "fs_cp", with 5 characters, would otherwise
// never be found.
constexpr std::size_t kShortestName = 7;   // fs_list, fs_read, run_git
constexpr std::size_t kLongestName = 15;  // close_quick_add

// Decodes, runs and answers one call. Every path answers exactly once.
void decode_run_answer(const CommandRow& row, CommandCall& call) {
  CommandAnswer answer;
  try {
    DecodeResult decoded = decode_command_args(row, call.argsJson, call.bytesPayload);
    if (decoded.error) {
      // A decoding failure ends here, so a body never sees a partly filled list.
      answer = CommandAnswer::failure(*decoded.error);
    } else {
      answer = row.body(call.app, decoded.values);
    }
  } catch (const std::exception& e) {
    answer = CommandAnswer::failure(e.what());
  } catch (...) {
    // Catches thrown values that carry no text, giving for example "command fs_read failed".
    answer = CommandAnswer::failure("command " + std::string(row.name) + " failed");
  }
  // Sent outside the try block: an exception thrown by the answer channel itself must not lead to
  // a second answer.
  if (call.answer) call.answer(std::move(answer));
}

}  // namespace

// -----------------------------------------------------------------------------------------------

std::span<const CommandRow> CommandTable::rows() { return kTable; }

const CommandRow* CommandTable::find(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const CommandRow& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

DecodeResult decode_command_args(const CommandRow& row, const std::string& argsJson, bool bytesPayload) {
  return decode_args(row.name, row.args, argsJson, bytesPayload);
}

bool dispatch_command(CommandCall call) {
  const CommandRow* row = CommandTable::find(call.name);
  if (!row) return false;
  if (row->mode == CommandMode::Task) {
    // Shared ownership keeps the call alive for the worker and still lets the catch block below
    // reach its answer.
    auto owned = std::make_shared<CommandCall>(std::move(call));
    try {
      // The row pointer may outlive this function since it points into the static table. When
      // spawn throws it has kept nothing, so the task cannot answer as well.
      TaskRuntime::instance().spawn([row, owned] { decode_run_answer(*row, *owned); });
    } catch (const std::exception& e) {
      // No worker could be started for it: the call still gets its one answer.
      if (owned->answer) owned->answer(CommandAnswer::failure(e.what()));
    }
    // True even when no worker started: the call was answered above, and false would make the
    // caller answer it again.
    return true;
  }
  decode_run_answer(*row, call);
  return true;
}

}  // namespace tavo
