// The Windows process runner, with win32_helper.exe and cmd.exe as children.
#include "platform/process_runner.h"

#include "commands/command_bodies.h"
#include "platform/wide_text_win32.h"
#include "skills/shell_run.h"
#include "win32_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using tavo::platform::ProcessOptions;
using tavo::platform::ProcessResult;
using tavo::platform::run_process;
using tavo::platform::win32::error_text;
using namespace tavo::win32test;
using namespace std::chrono_literals;

namespace {

// Starts real child processes through run_process and compares what comes back: exit code,
// captured output, cut and timeout flags, start error. helper() fills ProcessOptions with the
// helper program, its arguments and a 20 s limit unless another is given; tests that need a
// folder, added variables or a cap build the options themselves. The ShellRun tests look at the
// same runs as a CommandAnswer. Changes to this process's environment go through ScopedEnv,
// because children can inherit them and later tests would see them.
ProcessResult helper(std::vector<std::string> args, std::chrono::milliseconds timeout = 20s) {
  ProcessOptions o;
  o.program = helper_exe();
  o.args = std::move(args);
  o.timeout = timeout;
  return run_process(o);
}

// Reads the parent's value as UTF-8, ready to compare with the helper's `env` output. Windows
// limits a value to 32767 characters, so the buffer holds it with its terminator and n is a
// length, not a size asked for.
std::string environment(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return tavo::platform::win32::narrow(buf, n);
}

// Sets an environment variable of this process for one scope.
class ScopedEnv {
 public:
  // The old value is read before it is overwritten. The call returns 0 for an empty variable as
  // well as for an unset one, so both count as unset and are removed at the end of the scope.
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    had_ = n > 0;
    old_.assign(buf, n);
    SetEnvironmentVariableW(name, value.c_str());
  }
  // A null value deletes the variable, which brings back the unset state.
  ~ScopedEnv() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const wchar_t* name_;
  bool had_ = false;
  std::wstring old_;
};

}  // namespace

TEST(ProcessRunner, CapturesBothStreamsAndTheExitCode) {
  // The three numbers differ, so swapped streams or a mixed-up code would show.
  const ProcessResult r = helper({"write", "5", "3", "7"});
  ASSERT_TRUE(r.started()) << *r.startError;
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, "ooooo");
  EXPECT_EQ(r.err, "eee");
  EXPECT_FALSE(r.timedOut);
  EXPECT_FALSE(r.outCut);
  EXPECT_EQ(r.failure, ProcessResult::Failure::None);
}

TEST(ProcessRunner, ArgumentsReachTheChildIntactAsBothParsersReadThem) {
  // Each row is one command line aimed at quoting. A backslash escapes only before a quote, so
  // `ends with space\`, once put in quotes for its spaces, needs the last backslash doubled or it
  // would swallow the closing quote. Empty arguments vanish unless written as a pair of quotes.
  const std::vector<std::vector<std::string>> cases{
      {"plain"},
      {"a b", "two  spaces", "tab\there"},
      {"\"quoted\"", "say \"hi\" now", "\""},
      {"trailing\\", "ends with space\\", "C:\\Program Files\\"},
      {"back\\\\\"slash", "\\\\server\\share", "a\\\\b"},
      {"", "between", ""},
      {"%PATH%", "a&b|c>d^e", "$(id) `x` *"},
      {"tugas ✓ sélesai", "日本語"},
  };
  for (const auto& args : cases) {
    std::string expected;
    for (const auto& a : args) expected += a + "\n";
    std::vector<std::string> line{"args"};
    line.insert(line.end(), args.begin(), args.end());
    const ProcessResult r = helper(line);
    ASSERT_TRUE(r.started()) << *r.startError;
    SCOPED_TRACE(expected);
    // The first half is argv from the C runtime, the second is what CommandLineToArgvW made of the
    // same line. The row `plain` must give "plain\n--\nplain\n".
    EXPECT_EQ(r.out, expected + "--\n" + expected);
  }
}

TEST(ProcessRunner, CmdExeRunsByItsBareNameFromPath) {
  ProcessOptions o;
  o.program = "cmd";
  // /d skips AutoRun commands, whose output could mix with the expected text. There is no space
  // before the & because echo would print it.
  o.args = {"/d", "/c", "echo halo& exit /b 4"};
  o.timeout = 20s;
  const ProcessResult r = run_process(o);
  ASSERT_TRUE(r.started()) << *r.startError;
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, "halo\r\n");
}

TEST(ProcessRunner, WorkingFolderAppliesAndAMissingOneIsAStartError) {
  TempDir dir(L"runner");
  // A space and a letter outside ASCII check that the folder name survives the way from UTF-8 to
  // the system and back.
  const std::filesystem::path folder = dir.path() / L"Tugas \u00dcnik";
  std::filesystem::create_directory(folder);
  ProcessOptions o;
  o.program = helper_exe();
  o.args = {"cwd"};
  o.cwd = utf8_of(folder);
  const ProcessResult r = run_process(o);
  ASSERT_TRUE(r.started()) << *r.startError;
  EXPECT_EQ(r.out, utf8_of(folder));

  // Only the folder changes from the run above, so the failure can come from nothing else in the
  // options.
  o.cwd = utf8_of(dir.path() / L"missing");
  const ProcessResult bad = run_process(o);
  ASSERT_FALSE(bad.started());
  EXPECT_EQ(*bad.startError, error_text(ERROR_DIRECTORY));
}

TEST(ProcessRunner, MissingProgramIsAStartError) {
  ProcessOptions o;
  o.program = "tavo-no-such-program-xyz";
  const ProcessResult r = run_process(o);
  ASSERT_FALSE(r.started());
  EXPECT_EQ(*r.startError, error_text(ERROR_FILE_NOT_FOUND));
}

TEST(ProcessRunner, EnvironmentAdditionsReplaceWithoutCaseAndKeepTheRest) {
  ScopedEnv old(L"TAVO_WIN_TEST", L"lama");
  ProcessOptions o;
  o.program = helper_exe();
  o.timeout = 20s;
  // The name differs from the one set above only in case, and Windows treats both as one variable.
  // If the addition were put beside the old entry instead of replacing it, the child could still
  // read "lama".
  o.envAdd = {{"tavo_win_test", "nilai ✓"}};
  o.args = {"env", "TAVO_WIN_TEST"};
  ProcessResult r = run_process(o);
  ASSERT_TRUE(r.started()) << *r.startError;
  EXPECT_EQ(r.out, "nilai ✓");
  // envAdd is still set but doesn't name SystemRoot, so its arrival shows that additions are
  // merged with the inherited variables.
  o.args = {"env", "SystemRoot"};
  r = run_process(o);
  EXPECT_EQ(r.out, environment(L"SystemRoot"));
  EXPECT_NE(r.out, "<unset>");
}

TEST(ProcessRunner, ChildHasAConsoleOfItsOwnWithoutAWindow) {
  const ProcessResult r = helper({"console"});
  ASSERT_TRUE(r.started()) << *r.startError;
  // A count of 1 means that the helper is alone on its console and doesn't share the test
  // program's; 0 would mean no console at all.
  EXPECT_EQ(r.out, "procs=1 window=0");
}

TEST(ProcessRunner, ChildInheritsOnlyItsStandardHandles) {
  // The handle is inheritable, so a child that inherited everything would hold it under the same
  // number and could set it.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const ProcessResult r = helper({"event", std::to_string(reinterpret_cast<uintptr_t>(event))});
  ASSERT_TRUE(r.started()) << *r.startError;
  EXPECT_EQ(r.out, "none");
  // The event is of the manual-reset kind, so had the child set it, it would still be set here and
  // the wait would not time out.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child set the parent's event";
  CloseHandle(event);
}

TEST(ProcessRunner, TimeLimitEndsTheChildAndItsChild) {
  const auto start = std::chrono::steady_clock::now();
  // The helper prints the grandchild's id before its long sleep, so the limit must leave time for
  // both starts and that line.
  const ProcessResult r = helper({"tree", "60000"}, 1500ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.started()) << *r.startError;
  EXPECT_TRUE(r.timedOut);
  EXPECT_LT(took, 10s);
  ASSERT_FALSE(r.out.empty());
  const uint64_t grandchild = std::stoull(r.out);
  // The helper prints 0 when it could not start its own child.
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(process_gone(grandchild)) << "grandchild " << grandchild << " survived the time limit";
  // Reached even when the check above fails, so a survivor doesn't linger for its 60 s; for a
  // process already gone it does nothing.
  end_process(grandchild);
}

TEST(ProcessRunner, TimeLimitEndsADescendantWhoseParentIsGone) {
  // The middle process ends at once, so a walk of the tree from the child no longer finds the
  // youngest one; the job the child runs in still holds it.
  const ProcessResult r = helper({"chain"}, 2000ms);
  ASSERT_TRUE(r.started()) << *r.startError;
  EXPECT_TRUE(r.timedOut);
  ASSERT_FALSE(r.out.empty());
  // The id comes from the middle process, which writes to the helper's own output handle; the
  // helper itself prints nothing in this mode.
  const uint64_t orphan = std::stoull(r.out);
  ASSERT_NE(orphan, 0u);
  EXPECT_TRUE(process_gone(orphan)) << "descendant " << orphan << " survived the time limit";
  end_process(orphan);
}

TEST(ProcessRunner, CapKeepsTheFirstBytesOfEachStreamAndDrainsTheRest) {
  ProcessOptions o;
  o.program = helper_exe();
  // Both amounts are far more than a pipe usually holds. A runner that stopped reading at the cap
  // would leave the helper stuck in its write until the time limit.
  o.args = {"write", "300000", "250000", "0"};
  o.outputCap = 1000;
  o.timeout = 20s;
  const ProcessResult r = run_process(o);
  ASSERT_TRUE(r.started()) << *r.startError;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string(1000, 'o'));
  // The cap counts for each stream by itself: 1000 bytes of each, not 1000 together.
  EXPECT_EQ(r.err, std::string(1000, 'e'));
  EXPECT_TRUE(r.outCut);
  EXPECT_TRUE(r.errCut);
}

// The shell command's answer: both outputs capped at 200 KiB with the cut mark, and the exit code.
TEST(ShellRun, OutputsAreCappedWithTheCutMarkAndTheCodeKept) {
  ProcessOptions o;
  o.program = helper_exe();
  o.args = {"write", "300000", "10", "3"};
  o.timeout = 20s;
  const tavo::CommandAnswer a = tavo::run_as_shell_result(o);
  // A nonzero exit code is still an answer: ok stays true and the code travels in the value.
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["code"], 3);
  // 200 KiB is 200 × 1024 = 204800 bytes. The mark comes after them, so the whole text is longer
  // than the cap.
  EXPECT_EQ(a.value["stdout"], std::string(204'800, 'o') + std::string(tavo::kShellCutMark));
  EXPECT_EQ(a.value["stderr"], std::string(10, 'e'));
  EXPECT_EQ(a.value["timedOut"], false);
}

TEST(ShellRun, CmdExeThroughTheShellAnswer) {
  ProcessOptions o;
  o.program = "cmd.exe";
  o.args = {"/d", "/c", "echo keluar& echo salah 1>&2& exit /b 2"};
  o.timeout = 20s;
  const tavo::CommandAnswer a = tavo::run_as_shell_result(o);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["code"], 2);
  EXPECT_EQ(a.value["stdout"], "keluar\r\n");
  // echo prints everything up to the redirection, including the space before `1>&2`.
  EXPECT_EQ(a.value["stderr"], "salah \r\n");
  EXPECT_EQ(a.value["timedOut"], false);
}

TEST(ShellRun, ALimitRunOutIsReportedAsTimedOut) {
  ProcessOptions o;
  o.program = helper_exe();
  o.args = {"sleep", "60000"};
  o.timeout = 800ms;
  const tavo::CommandAnswer a = tavo::run_as_shell_result(o);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["timedOut"], true);
}

TEST(ShellRun, RunsPowerShellAndAMissingOneIsTheStartFailure) {
  const auto shell = tavo::platform::shell_invocation("Get-Date");
  EXPECT_EQ(shell.program, "powershell");
  EXPECT_EQ(shell.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "Get-Date"}));
  // A system without PowerShell on its path.
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  // PowerShell sits in a folder below the system folder, not in it, so a search of this path alone
  // doesn't find it.
  ScopedEnv path(L"PATH", std::wstring(system, n));
  const tavo::CommandAnswer a = tavo::run_shell("Get-Date", std::nullopt, std::nullopt);
  ASSERT_FALSE(a.ok);
  // For a failed start the value is a plain text, not an object with code and outputs.
  EXPECT_EQ(a.value, "Gagal start proses: " + error_text(ERROR_FILE_NOT_FOUND));
}

TEST(ProcessRunner, ChildrenGetTheEnvironmentKeptAtTheStart) {
  // As the program does: keep the environment first, then change its own for itself.
  ScopedEnv switches(L"TAVO_WIN_SWITCHES", L"as started");
  ScopedEnv own(L"TAVO_WIN_OWN_SETTING", L"the program's own");
  // Set only so that the destructor cleans up; the next line removes it again, because the
  // variable must not exist when the environment is kept.
  ScopedEnv later(L"TAVO_WIN_LATER", L"");
  SetEnvironmentVariableW(L"TAVO_WIN_LATER", nullptr);
  // The order matters: what is set after this call must not reach the children. The argument works
  // as a prefix, so TAVO_WIN_OWN_SETTING is left out.
  tavo::platform::keep_start_environment({"tavo_win_own_"});  // names compare without case
  SetEnvironmentVariableW(L"TAVO_WIN_SWITCHES", L"changed for itself");
  SetEnvironmentVariableW(L"TAVO_WIN_LATER", L"set later");

  std::vector<std::string> seen;
  for (const char* name : {"TAVO_WIN_SWITCHES", "TAVO_WIN_OWN_SETTING", "TAVO_WIN_LATER", "SystemRoot"}) {
    seen.push_back(helper({"env", name}).out);
  }
  ProcessOptions o;
  o.program = helper_exe();
  o.args = {"env", "TAVO_WIN_SWITCHES"};
  // An addition for one run wins over the kept value "as started".
  o.envAdd = {{"TAVO_WIN_SWITCHES", "given to the run"}};
  o.timeout = 20s;
  const ProcessResult added = run_process(o);
  // The kept environment belongs to the whole process, so it is dropped before the checks and
  // later tests run without it.
  tavo::platform::forget_start_environment();
  EXPECT_EQ(seen, (std::vector<std::string>{"as started", "<unset>", "<unset>", environment(L"SystemRoot")}));
  EXPECT_EQ(added.out, "given to the run");
}
