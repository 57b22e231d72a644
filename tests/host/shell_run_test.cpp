#include "skills/shell_run.h"
#include "commands/command_bodies.h"
#include "lib/dispatcher.h"

#include "process_checks.h"
#include "temp_repo.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavo::CommandAnswer;
using tavo::testing::git;
using tavo::testing::gone_soon;
using tavo::testing::new_repo;
using tavo::testing::TempDir;
using tavo::testing::write_file;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> keys_of(const nlohmann::ordered_json& record) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : record.items()) keys.push_back(k);
  return keys;
}

}  // namespace

TEST(RunShell, TimeLimitIsClampedAndDefaultsToThirtySeconds) {
  const std::vector<std::pair<std::optional<uint64_t>, long long>> cases{
      {std::nullopt, 30000}, {0, 1000}, {999, 1000}, {1500, 1500}, {300000, 300000}, {400000, 300000},
      {UINT64_MAX, 300000}};
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(tavo::shell_time_limit(given).count(), expected) << (given ? std::to_string(*given) : "absent");
  }
}

TEST(RunShell, RunsTheTrimmedCommandAndAnswersTheShellResult) {
  const CommandAnswer a = tavo::run_shell("  printf 'out'; printf 'err' >&2; exit 3 \n", std::nullopt, std::nullopt);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(keys_of(a.value), (std::vector<std::string>{"code", "stdout", "stderr", "timedOut"}));
  EXPECT_EQ(a.value["code"], 3);
  EXPECT_EQ(a.value["stdout"], "out");
  EXPECT_EQ(a.value["stderr"], "err");
  EXPECT_EQ(a.value["timedOut"], false);

  for (const char* blank : {"", "   ", " \t\n "}) {
    const CommandAnswer empty = tavo::run_shell(blank, std::nullopt, std::nullopt);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.value, "Perintah kosong.");
  }
}

TEST(RunShell, WorkingFolderIsTrimmedAndAMissingOneFailsToStart) {
  TempDir dir;
  const CommandAnswer here = tavo::run_shell("pwd", "  " + dir.path().string() + "  ", std::nullopt);
  ASSERT_TRUE(here.ok) << here.value.dump();
  EXPECT_EQ(here.value["stdout"], dir.path().string() + "\n");

  const CommandAnswer blank = tavo::run_shell("pwd", "   ", std::nullopt);
  ASSERT_TRUE(blank.ok);
  EXPECT_EQ(blank.value["stdout"], fs::current_path().string() + "\n");

  const CommandAnswer missing = tavo::run_shell("pwd", (dir.path() / "nope").string(), std::nullopt);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Gagal start proses: No such file or directory");
}

TEST(RunShell, AnEndThatCannotBeWaitedForIsAWaitError) {
  // With SIGCHLD ignored the system takes the child's end itself and waiting for it fails.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
  const CommandAnswer a = tavo::run_shell("echo hi", std::nullopt, std::nullopt);
  ::sigaction(SIGCHLD, &before, nullptr);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "wait error: No child processes");
}

TEST(RunShell, EachStreamIsCappedWithTheMarkAndBadBytesBecomeReplacements) {
  const CommandAnswer a = tavo::run_shell(
      "head -c 300000 /dev/zero | tr '\\0' x; head -c 204800 /dev/zero | tr '\\0' y >&2; exit 4", std::nullopt,
      std::nullopt);
  ASSERT_TRUE(a.ok) << a.value.dump().substr(0, 200);
  EXPECT_EQ(a.value["code"], 4);
  EXPECT_EQ(a.value["stdout"], std::string(204800, 'x') + "\n...(output dipotong)");
  // Exactly at the cap is not cut.
  EXPECT_EQ(a.value["stderr"], std::string(204800, 'y'));

  const CommandAnswer bad = tavo::run_shell("printf 'a\\377b\\342\\202'", std::nullopt, std::nullopt);
  ASSERT_TRUE(bad.ok);
  EXPECT_EQ(bad.value["stdout"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(RunShell, TimeOutKillsTheWholeTreeAndKeepsTheOutputSoFar) {
  const auto start = Clock::now();
  // The shell starts a grandchild, tells its pid, and waits past the limit.
  const CommandAnswer a = tavo::run_shell("sleep 30 & echo $!; wait", std::nullopt, 1000);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["timedOut"], true);
  EXPECT_EQ(a.value["code"], 128 + SIGKILL);
  EXPECT_LT(took, 5s);
  const long grandchild = std::stol(a.value["stdout"].get<std::string>());
  EXPECT_TRUE(gone_soon(grandchild)) << "grandchild " << grandchild << " survived the time-out";
}

TEST(RunShell, BackgroundChildHoldingThePipesDoesNotHoldTheCall) {
  // The shell ends at once; its background child keeps both pipes open for 30 s. (Each call
  // below ends within about a second; the bounds only tell that apart from 30 s under load.)
  auto start = Clock::now();
  CommandAnswer a = tavo::run_shell("sleep 30 & echo $!; echo started", std::nullopt, std::nullopt);
  auto took = Clock::now() - start;
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["timedOut"], false);
  EXPECT_EQ(a.value["code"], 0);
  const std::string out = a.value["stdout"];
  EXPECT_NE(out.find("started\n"), std::string::npos);
  EXPECT_LT(took, 5s) << "waited for the background child";
  const long child = std::stol(out);
  ::kill(static_cast<pid_t>(child), SIGKILL);

  // The shell ends just before the limit: listening to the background child stops at the limit
  // too, not a fixed grace later.
  start = Clock::now();
  a = tavo::run_shell("sleep 30 & echo $!; sleep 0.9", std::nullopt, 1000);
  took = Clock::now() - start;
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_LT(took, 1600ms) << "listened past the limit";
  ::kill(static_cast<pid_t>(std::stol(a.value["stdout"].get<std::string>())), SIGKILL);

  // A descendant that left the process group is ended with the tree at the limit.
  start = Clock::now();
  a = tavo::run_shell("setsid sleep 30 & echo $!; sleep 30", std::nullopt, 1000);
  took = Clock::now() - start;
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["timedOut"], true);
  EXPECT_LT(took, 5s) << "waited for the descendant outside the group";
  const long outside = std::stol(a.value["stdout"].get<std::string>());
  EXPECT_TRUE(gone_soon(outside)) << "descendant " << outside << " outside the group survived the time-out";
}

TEST(RunShell, AnswersThroughTheDispatcherAsATask) {
  std::promise<CommandAnswer> answered;
  tavo::CommandCall call;
  call.name = "run_shell";
  call.argsJson = R"({"command": "echo hi", "cwd": null, "timeoutMs": 5000})";
  call.answer = [&](CommandAnswer a) { answered.set_value(std::move(a)); };
  ASSERT_TRUE(tavo::dispatch_command(std::move(call)));
  auto fut = answered.get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  const CommandAnswer a = fut.get();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["stdout"], "hi\n");
}

// ---------------------------------------------------------------------------------------------
// git with an argument list

TEST(RunGit, HandsEachArgumentToGitUnchangedAfterTheSafetyOptions) {
  // A stand-in for git that prints each argument on its own line and its prompt setting.
  TempDir dir;
  const fs::path fake = dir.path() / "fake-git";
  write_file(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\nprintf 'prompt=%s' \"$GIT_TERMINAL_PROMPT\"\n");
  fs::permissions(fake, fs::perms::owner_all);
  const std::string message = "fix: \"quotes\" $HOME; `id` && echo pwned";
  const CommandAnswer a =
      tavo::run_git_command_with(fake.string(), {"commit", "-m", message, "--", "-rf.txt", "a b.txt"}, std::nullopt);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["stdout"], "[-c]\n[core.fsmonitor=false]\n[--literal-pathspecs]\n[commit]\n[-m]\n[" + message +
                                   "]\n[--]\n[-rf.txt]\n[a b.txt]\nprompt=0");
  EXPECT_EQ(a.value["code"], 0);
}

TEST(RunGit, StatusNeverRunsTheMonitorProgramNamedByTheRepository) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  const fs::path marker = dir.path() / "monitor-ran";
  const fs::path hook = dir.path() / "monitor.sh";
  write_file(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(hook, fs::perms::owner_all);
  git(repo, {"config", "core.fsmonitor", hook.string()});
  write_file(repo / "a.txt", "a");

  // The fixture works: a plain status runs the repository's program.
  tavo::platform::ProcessOptions plain;
  plain.program = "git";
  plain.args = {"-C", repo.string(), "status", "--short"};
  ASSERT_TRUE(tavo::platform::run_process(plain).started());
  ASSERT_TRUE(fs::exists(marker)) << "this git never runs core.fsmonitor; the test shows nothing";
  fs::remove(marker);

  const CommandAnswer a = tavo::run_git_command({"status", "--short", "--branch"}, repo.string());
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["code"], 0);
  EXPECT_EQ(a.value["stdout"], "## No commits yet on main\n?? a.txt\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST(RunGit, StagedPathsAreTakenLiterally) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  write_file(repo / "*.txt", "star");
  write_file(repo / "b.txt", "b");
  write_file(repo / "-rf.txt", "dash");
  const CommandAnswer a = tavo::run_git_command({"add", "--", "*.txt", "-rf.txt"}, repo.string());
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value["code"], 0) << a.value["stderr"];
  // Only the file named "*.txt" and the one whose name begins with a dash: b.txt is not matched.
  EXPECT_EQ(git(repo, {"diff", "--cached", "--name-only"}), "*.txt\n-rf.txt\n");

  const CommandAnswer failed = tavo::run_git_command({"no-such-subcommand"}, repo.string());
  ASSERT_TRUE(failed.ok) << "a git failure is a result, not a refusal";
  EXPECT_NE(failed.value["code"], 0);
  EXPECT_NE(failed.value["stderr"].get<std::string>().find("no-such-subcommand"), std::string::npos);
}

namespace {

// A repository whose own configuration names programs, each leaving a marker file when it runs:
// a required clean filter for its text files, a process filter, a filter whose name holds a dot
// and "=", a post-index-change hook, a pre-commit hook, and a nested repository (recorded as a
// submodule) with a clean filter of its own. `touch_files` makes every file look changed, so a
// status must look inside them.
class ProgramsInRepo {
 public:
  ProgramsInRepo() {
    fs::create_directories(markers_);
    repo_ = new_repo(dir_);
    fs::create_directories(repo_ / "sub");
    git(repo_ / "sub", {"init", "-q", "-b", "main"});
    for (const fs::path& r : {repo_, repo_ / "sub"}) {
      git(r, {"config", "user.name", "Tes"});
      git(r, {"config", "user.email", "tes@example.invalid"});
    }
    git(repo_, {"config", "filter.clean-me.clean", program("clean")});
    git(repo_, {"config", "filter.clean-me.required", "true"});
    git(repo_, {"config", "filter.long-running.process", program("process")});
    git(repo_, {"config", "filter.odd.na=me.smudge", program("odd")});
    git(repo_, {"config", "filter.odd.na=me.clean", program("odd")});
    git(repo_ / "sub", {"config", "filter.inner.clean", program("submodule-clean")});
    hook(repo_, "post-index-change");
    hook(repo_, "pre-commit");

    write_file(repo_ / ".gitattributes", "*.txt filter=clean-me\n*.md filter=long-running\n*.cfg filter=odd.na=me\n");
    write_file(repo_ / "a.txt", "a\n");
    write_file(repo_ / "b.cfg", "b\n");
    write_file(repo_ / "sub" / ".gitattributes", "*.txt filter=inner\n");
    write_file(repo_ / "sub" / "c.txt", "c\n");
    git(repo_ / "sub", {"add", "."});
    git(repo_ / "sub", {"commit", "-q", "-m", "sub"});
    git(repo_, {"-c", "filter.long-running.process=", "add", ".gitattributes", "a.txt", "b.cfg", "sub"});
    git(repo_, {"commit", "-q", "--no-verify", "-m", "top"});
    write_file(repo_ / "c.md", "c\n");  // untracked: its filter would run when it is hashed
  }

  const fs::path& repo() const { return repo_; }

  // The markers left so far, and none after.
  std::vector<std::string> take_markers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(markers_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) fs::remove(markers_ / n);
    return names;
  }

  void touch_files() {
    static int step = 0;
    const auto when = fs::file_time_type::clock::now() + std::chrono::seconds(10 + ++step);
    for (const fs::path& p : {repo_ / "a.txt", repo_ / "b.cfg", repo_ / "sub" / "c.txt"}) fs::last_write_time(p, when);
  }

 private:
  std::string program(const std::string& name) {
    const fs::path p = dir_.path() / ("mark-" + name);
    // A filter's output is its input: the files read the same whether it runs or not.
    write_file(p, "#!/bin/sh\ntouch '" + (markers_ / name).string() + "'\nexec cat\n");
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  void hook(const fs::path& r, const std::string& name) {
    const fs::path p = r / ".git" / "hooks" / name;
    fs::create_directories(p.parent_path());
    fs::copy_file(program(name), p);
  }

  TempDir dir_;
  fs::path markers_ = dir_.path() / "markers";
  fs::path repo_;
};

}  // namespace

TEST(RunGit, StatusRunsNoFilterHookOrSubmoduleProgramOfTheRepository) {
  ProgramsInRepo r;
  r.take_markers();

  // The fixture works: a plain status (and a plain git in the submodule) runs them.
  r.touch_files();
  git(r.repo(), {"status", "--short"});
  ASSERT_EQ(r.take_markers(), (std::vector<std::string>{"clean", "odd", "post-index-change", "submodule-clean"}))
      << "this git runs none of the repository's programs for a status; the test shows nothing";

  r.touch_files();
  const CommandAnswer a = tavo::run_git_command({"status", "--short", "--branch"}, r.repo().string());
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["code"], 0) << a.value["stderr"];
  EXPECT_EQ(a.value["stdout"], "## main\n?? c.md\n");
  EXPECT_EQ(a.value["stderr"], "");
  EXPECT_EQ(r.take_markers(), std::vector<std::string>{});

  // Nor is anything written back: a second look still finds every file to check.
  r.touch_files();
  ASSERT_TRUE(tavo::run_git_command({"status", "--short", "--branch"}, r.repo().string()).ok);
  EXPECT_EQ(r.take_markers(), std::vector<std::string>{});
}

TEST(RunGit, ACommitTheUserAllowedKeepsTheRepositorysHooks) {
  ProgramsInRepo r;
  write_file(r.repo() / "new.txt", "new\n");
  r.take_markers();
  ASSERT_EQ(tavo::run_git_command({"add", "--", "new.txt"}, r.repo().string()).value["code"], 0);
  const CommandAnswer commit = tavo::run_git_command({"commit", "-m", "baru"}, r.repo().string());
  ASSERT_TRUE(commit.ok);
  EXPECT_EQ(commit.value["code"], 0) << commit.value["stderr"];
  const auto ran = r.take_markers();
  EXPECT_TRUE(std::find(ran.begin(), ran.end(), "pre-commit") != ran.end()) << "the pre-commit hook did not run";
  EXPECT_TRUE(std::find(ran.begin(), ran.end(), "clean") != ran.end()) << "the clean filter did not stage new.txt";
}

TEST(RunGit, OnlyStageCommitAndPushWrite) {
  struct Case {
    std::vector<std::string> args;
    bool writes;
  };
  for (const Case& c : std::vector<Case>{{{"add", "-A"}, true},
                                         {{"commit", "-m", "x"}, true},
                                         {{"push"}, true},
                                         {{"status", "--short"}, false},
                                         {{"log"}, false},
                                         {{"-c", "x=y", "commit"}, false},
                                         {{}, false}}) {
    EXPECT_EQ(tavo::git_run_writes(c.args), c.writes) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST(RunGit, DriverOverridesSwitchOffEveryNamedFilterAndDiffDriver) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  const std::string keys = std::string("filter.lfs.clean\0filter.lfs.smudge\0filter.a.b=c.process\0", 56) +
                           "diff.pdf.textconv\ndiff.external\ncore.fsmonitor\nfilter.x\n";
  const Env env = tavo::git_driver_overrides(keys);
  EXPECT_EQ(env, (Env{{"GIT_CONFIG_COUNT", "10"},
                      {"GIT_CONFIG_KEY_0", "filter.lfs.clean"}, {"GIT_CONFIG_VALUE_0", ""},
                      {"GIT_CONFIG_KEY_1", "filter.lfs.smudge"}, {"GIT_CONFIG_VALUE_1", ""},
                      {"GIT_CONFIG_KEY_2", "filter.lfs.process"}, {"GIT_CONFIG_VALUE_2", ""},
                      {"GIT_CONFIG_KEY_3", "filter.lfs.required"}, {"GIT_CONFIG_VALUE_3", "false"},
                      {"GIT_CONFIG_KEY_4", "filter.a.b=c.clean"}, {"GIT_CONFIG_VALUE_4", ""},
                      {"GIT_CONFIG_KEY_5", "filter.a.b=c.smudge"}, {"GIT_CONFIG_VALUE_5", ""},
                      {"GIT_CONFIG_KEY_6", "filter.a.b=c.process"}, {"GIT_CONFIG_VALUE_6", ""},
                      {"GIT_CONFIG_KEY_7", "filter.a.b=c.required"}, {"GIT_CONFIG_VALUE_7", "false"},
                      {"GIT_CONFIG_KEY_8", "diff.pdf.command"}, {"GIT_CONFIG_VALUE_8", ""},
                      {"GIT_CONFIG_KEY_9", "diff.pdf.textconv"}, {"GIT_CONFIG_VALUE_9", ""}}));
  EXPECT_EQ(tavo::git_driver_overrides(""), (Env{{"GIT_CONFIG_COUNT", "0"}}));
}

TEST(RunGit, ADriverLookupThatCannotBeUsedEndsTheRunWithAClearFailureAndNoGitRun) {
  // A configuration that names filter drivers by the thousand, or that git cannot read: the run
  // must fail with a reason of its own, never answer the lookup's text as the command's result
  // (nor fail at the start because the switched-off drivers do not fit in the environment).
  struct Case {
    const char* what;
    std::string config;  // appended to the repository's configuration file
    std::string says;    // how its standard error begins
  };
  const auto drivers = [](int count, size_t nameLength) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      std::string name = "d" + std::to_string(i) + "-";
      name.resize(nameLength, 'x');
      text += "[filter \"" + name + "\"]\n\tclean = cat\n";
    }
    return text;
  };
  const std::string tooMany =
      "git nggak dijalankan: konfigurasi repo ini menyebut terlalu banyak driver filter/diff untuk dimatikan dengan aman.";
  std::string manyKeys = "[filter \"a\"]\n";
  for (int i = 0; i < 100000; ++i) manyKeys += "\tk" + std::to_string(i) + " = v\n";
  const std::vector<Case> cases{
      {"thousands of drivers, named in more than the lookup takes in", drivers(30000, 130), tooMany},
      {"one driver named in more keys than the lookup takes in", manyKeys, tooMany},
      {"more drivers than the environment can carry", drivers(3000, 150), tooMany},
      {"a configuration git cannot read", "[filter\n",
       "git nggak dijalankan: driver filter/diff di konfigurasi repo nggak bisa dibaca.\nfatal: bad config line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path repo = new_repo(dir);
    std::ofstream(repo / ".git" / "config", std::ios::app) << c.config;
    const CommandAnswer a = tavo::run_git_command({"status", "--short", "--branch"}, repo.string());
    if (!a.ok) {
      ADD_FAILURE() << "refused: " << a.value.dump().substr(0, 300);
      continue;
    }
    EXPECT_NE(a.value["code"], 0);
    EXPECT_EQ(a.value["stdout"], "") << a.value["stdout"].get<std::string>().substr(0, 300);
    const std::string err = a.value["stderr"];
    EXPECT_EQ(err.substr(0, c.says.size()), c.says) << err.substr(0, 300);
    EXPECT_LT(err.size(), 1000u);
    EXPECT_EQ(a.value["timedOut"], false);
  }

  // A configuration with a usual number of drivers still gets its status, with them switched off.
  TempDir dir;
  const fs::path repo = new_repo(dir);
  std::ofstream(repo / ".git" / "config", std::ios::app) << drivers(50, 40);
  const CommandAnswer a = tavo::run_git_command({"status", "--short", "--branch"}, repo.string());
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["code"], 0) << a.value["stderr"];
  EXPECT_EQ(a.value["stdout"], "## No commits yet on main\n");
}
