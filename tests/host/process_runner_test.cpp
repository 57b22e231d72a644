#include "platform/process_runner.h"

#include "process_checks.h"
#include "temp_repo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using tavo::platform::ProcessOptions;
using tavo::platform::ProcessResult;
using tavo::platform::run_process;
using tavo::testing::gone_soon;
using namespace std::chrono_literals;

namespace {

ProcessResult sh(const std::string& script, std::chrono::milliseconds timeout = 10s) {
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", script};
  o.timeout = timeout;
  return run_process(o);
}

}  // namespace

TEST(ProcessRunner, CapturesExitCodeAndBothStreams) {
  const ProcessResult r = sh("printf out; printf err >&2; exit 7");
  ASSERT_TRUE(r.started());
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_FALSE(r.timedOut);
}

TEST(ProcessRunner, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  ProcessOptions o;
  o.program = "printf";
  o.args = {"%s|%s", "a b; echo pwned", "$(id) `x` *"};
  const ProcessResult r = run_process(o);
  ASSERT_TRUE(r.started());
  EXPECT_EQ(r.out, "a b; echo pwned|$(id) `x` *");
}

TEST(ProcessRunner, StdinIsEmptyCwdAndEnvironmentApply) {
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "cat; pwd; printf '%s' \"$TAVO_PR_TEST\""};
  o.cwd = "/";
  o.envAdd = {{"TAVO_PR_TEST", "nilai"}};
  o.timeout = 5s;
  const ProcessResult r = run_process(o);  // `cat` would hang forever on an open stdin
  ASSERT_TRUE(r.started());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "/\nnilai");
}

TEST(ProcessRunner, MissingProgramIsAStartError) {
  ProcessOptions o;
  o.program = "tavo-no-such-program-xyz";
  const ProcessResult r = run_process(o);
  ASSERT_FALSE(r.started());
  EXPECT_EQ(*r.startError, "No such file or directory");
}

TEST(ProcessRunner, LargeOutputOnBothPipesDoesNotDeadlock) {
  // A megabyte to stderr first: a runner that read stdout alone would stall on the full stderr pipe.
  const ProcessResult r =
      sh("yes e | head -c 1000000 >&2; yes o | head -c 1000000; yes e | head -c 1000 >&2", 20s);
  ASSERT_TRUE(r.started());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.size(), 1000000u);
  EXPECT_EQ(r.err.size(), 1001000u);
  EXPECT_FALSE(r.outCut);
}

TEST(ProcessRunner, CapKeepsTheFirstBytesAndDrainsTheRest) {
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "yes abc | head -c 500000; echo done >&2"};
  o.outputCap = 1000;
  const ProcessResult r = run_process(o);
  ASSERT_TRUE(r.started());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_EQ(r.out.substr(0, 8), "abc\nabc\n");
  EXPECT_TRUE(r.outCut);
  EXPECT_EQ(r.err, "done\n");
  EXPECT_FALSE(r.errCut);
}

TEST(ProcessRunner, TimeoutKillsTheWholeProcessGroup) {
  const auto start = std::chrono::steady_clock::now();
  // The shell starts a grandchild, reports its pid and waits; both must die at the limit.
  const ProcessResult r = sh("sleep 30 & echo $!; wait", 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.started());
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGKILL);
  EXPECT_LT(took, 5s);
  const long grandchild = std::stol(r.out);
  EXPECT_TRUE(gone_soon(grandchild)) << "grandchild " << grandchild << " survived the time-out";
}

TEST(ProcessRunner, TimeoutEndsDescendantsThatLeftTheGroupOrLostTheirParent) {
  // Each script prints the pid of a process that must not outlive the limit, then waits past it.
  struct Case {
    const char* what;
    const char* script;
  };
  const std::vector<Case> cases{
      {"a new session (setsid)", "setsid sleep 30 & echo $!; sleep 30"},
      {"a group of its own (setpgrp)", "perl -e 'setpgrp(0, 0); exec qw(sleep 30)' & echo $!; sleep 30"},
      {"a double fork: the parent is gone", "(setsid sleep 30 & echo $!); sleep 30"},
      {"a double fork that then leaves the group", "sh -c 'setsid sleep 30 & echo $!' & wait; sleep 30"},
      {"a new session whose own child stays below it: the escaped process's parent lives outside the group",
       "setsid sh -c 'sleep 30 & echo $!; wait' & sleep 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = sh(c.script, 1000ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.started());
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(took, 5s);
    long pid = 0;
    ASSERT_NO_THROW(pid = std::stol(r.out)) << r.out;
    const bool gone = gone_soon(pid);
    EXPECT_TRUE(gone) << "process " << pid << " survived the time-out";
    if (!gone) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

TEST(ProcessRunner, TheChildInheritsNoDescriptorOfTheProgram) {
  // Descriptors this program holds without close-on-exec, as libraries and the web engine leave
  // them: a file, a listening socket, a connected pair.
  const int file = ::open("/dev/null", O_RDONLY);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  for (int fd : {file, listener, pair[0], pair[1]}) ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  // The child lists its own descriptors; a background child left running after the call shows its
  // own a moment later, seen from outside.
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "ls /proc/$$/fd; sleep 30 & echo $!"};
  o.timeout = 10s;
  const ProcessResult r = run_process(o);
  for (int fd : {file, listener, pair[0], pair[1]}) ::close(fd);
  ASSERT_TRUE(r.started());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> own;
  for (std::string line; std::getline(lines, line);) own.push_back(line);
  ASSERT_GE(own.size(), 2u) << r.out;
  const std::string background = own.back();
  own.pop_back();
  EXPECT_EQ(own, (std::vector<std::string>{"0", "1", "2"}));
  const std::string fdFolder = "/proc/" + background + "/fd";
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fdFolder, ec)) left.push_back(e.path().filename().string());
  ::kill(static_cast<pid_t>(std::stol(background)), SIGKILL);
  ASSERT_FALSE(ec) << fdFolder << ": " << ec.message();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(ProcessRunner, ChildThatClosesItsPipesIsStillWaitedFor) {
  const ProcessResult r = sh("exec >&- 2>&-; sleep 0.3; exit 3");
  ASSERT_TRUE(r.started());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
}

TEST(ProcessRunner, OutputArrivesWhenTheProgramRunsWithStandardDescriptorsClosed) {
  // A program started with some of 0, 1 and 2 closed: the run's pipes then take those numbers
  // here, and the child must still get its output pipes as 1 and 2 (and only 0, 1 and 2).
  const std::vector<std::vector<int>> cases{{0, 1}, {0, 1, 2}, {1}, {0}, {2}, {1, 2}, {0, 2}};
  for (const auto& closed : cases) {
    std::string what;
    for (int fd : closed) what += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + what);
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    for (int fd : closed) ::close(fd);
    const ProcessResult r = sh("cat; printf 'out\\n'; printf err >&2; ls /proc/$$/fd");
    for (int fd = 0; fd < 3; ++fd) {
      if (saved[fd] < 0) continue;
      ::dup2(saved[fd], fd);
      ::close(saved[fd]);
    }
    ASSERT_TRUE(r.started());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "out\n0\n1\n2\n");
    EXPECT_EQ(r.err, "err");
  }
}

TEST(ProcessRunner, ACommandThatKillsItsKeeperLeavesNothingRunning) {
  // The keeper is the shell's parent. Each sleep carries a mark of this run in its length (the
  // shell's command line holds them too), so whatever is left of the run can be found afterwards.
  const std::string mark = std::to_string(::getpid());
  const std::string outside = "1009." + mark, inside = "1010." + mark;
  struct Case {
    const char* what;
    std::string script;
  };
  // Waits until the last started descendant is in a session of its own (the sixth field of stat).
  const std::string untilItLeft = " while [ \"$(cut -d' ' -f6 /proc/$!/stat)\" = \"$(cut -d' ' -f6 /proc/$$/stat)\" ]; do :; done; ";
  const std::vector<Case> cases{
      {"at once, then it leaves the group", "kill -9 $PPID; setsid sleep " + outside + " & sleep " + inside},
      {"after a descendant that ignores hang-ups left the group",
       "setsid sh -c \"trap '' HUP; exec sleep " + outside + "\" &" + untilItLeft + "kill -9 $PPID; sleep " + inside},
      {"after a descendant started its own session and a child there",
       "setsid sh -c 'sleep " + outside + " & wait' &" + untilItLeft + "kill -9 $PPID; sleep " + inside},
      {"after a descendant in the group lost its parent", "(sleep " + outside + " &); kill -9 $PPID; sleep " + inside},
      {"after it left its own group for this program's",
       "exec perl -e 'setpgrp(0, " + std::to_string(::getpgrp()) + ") or die; kill 9, getppid(); sleep 60; # " + mark + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = sh(c.script, 2000ms);
    ASSERT_TRUE(r.started());
    EXPECT_EQ(r.failure, ProcessResult::Failure::Wait);
    EXPECT_EQ(r.failureText, "No child processes");
    EXPECT_EQ(tavo::testing::left_running(mark), std::vector<long>{}) << "left after the run";
  }
}

TEST(ProcessRunner, ChildrenGetTheEnvironmentKeptAtTheStart) {
  // As the program does: keep the environment first, then change its own for itself.
  const char* names[] = {"TAVO_PR_SWITCHES", "TAVO_PR_OWN_SETTING", "TAVO_PR_LATER", "TAVO_PR_REPLACED"};
  for (const char* n : names) ::unsetenv(n);
  ::setenv("TAVO_PR_SWITCHES", "as started", 1);
  ::setenv("TAVO_PR_OWN_SETTING", "the program's own", 1);
  ::setenv("TAVO_PR_REPLACED", "as started", 1);
  tavo::platform::keep_start_environment({"TAVO_PR_OWN_"});
  ::setenv("TAVO_PR_SWITCHES", "changed for itself", 1);
  ::setenv("TAVO_PR_LATER", "set later", 1);

  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "printf '%s|%s|%s|%s|%s' \"${TAVO_PR_SWITCHES-unset}\" \"${TAVO_PR_OWN_SETTING-unset}\" "
                  "\"${TAVO_PR_LATER-unset}\" \"${TAVO_PR_REPLACED-unset}\" \"${HOME-unset}\""};
  o.envAdd = {{"TAVO_PR_REPLACED", "given to the run"}};
  const ProcessResult r = run_process(o);
  for (const char* n : names) ::unsetenv(n);
  tavo::platform::forget_start_environment();
  ASSERT_TRUE(r.started());
  const char* home = std::getenv("HOME");
  EXPECT_EQ(r.out, std::string("as started|unset|unset|given to the run|") + (home ? home : "unset"));
}

namespace {

// What the steered run below found; the test's process learns it from the exit code.
enum Steered { kUntouched = 0, kStrangerKilled = 1, kNoNamespace = 2, kNotSteered = 3, kOther = 4 };

ssize_t read_within(int fd, void* data, size_t size, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return -1;
  return ::read(fd, data, size);
}

int idle(void*) {
  for (;;) ::pause();
}

// The stranger's process: a group of its own, then it waits to be ended.
int own_group_and_wait(void*) {
  ::setpgid(0, 0);
  for (;;) ::pause();
}

// A process outside the run that takes the run's child's id as soon as that id is free, makes it
// the id of a process group of its own and reports the group's process, then how it ended. (The
// group's process shares the stranger's memory: it starts at once, with no copy to make.)
[[noreturn]] void stranger(const std::string& idFile, int report) {
  long child = 0;
  while (child == 0) {
    std::ifstream in(idFile);
    in >> child;
    if (child == 0) std::this_thread::yield();
  }
  const std::string last = std::to_string(child - 1);
  const int lastPid = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
  static char stack[64 * 1024];
  // The next id given is the child's, once nothing holds it any more (not the child as a zombie
  // not yet reaped, nor a member of its group): until then each try gets another id, given back.
  pid_t taken = -1;
  for (;;) {
    ::pwrite(lastPid, last.data(), last.size(), 0);
    taken = ::clone(own_group_and_wait, stack + sizeof stack, CLONE_VM | SIGCHLD, nullptr);
    if (taken == child || taken < 0) break;
    ::kill(taken, SIGKILL);
    ::waitpid(taken, nullptr, 0);
  }
  ::setpgid(taken, taken);
  const long ids[2] = {child, static_cast<long>(taken)};
  ::write(report, ids, sizeof ids);
  int status = 0;
  ::waitpid(taken, &status, 0);
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  ::write(report, &sig, sizeof sig);
  ::_exit(0);
}

// The first process of a private pid namespace, with the namespace's own /proc: many idle
// processes (so that each look at /proc takes a while), the stranger, and a run that times out
// with a descendant outside its group. Gives a Steered value.
int steered_run_as_init(const std::string& idFile) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return kNoNamespace;
  }
  // Idle processes sharing this one's memory: made at once, with nothing to copy.
  static char stacks[2000][4096];
  for (auto& stack : stacks) ::clone(idle, stack + sizeof stack, CLONE_VM | SIGCHLD, nullptr);
  int report[2];
  if (::pipe(report) != 0) return kOther;
  if (::fork() == 0) stranger(idFile, report[1]);
  ::close(report[1]);

  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "echo $$ > '" + idFile + ".new' && mv '" + idFile + ".new' '" + idFile +
                      "'; setsid sleep 30 & sleep 30"};
  o.timeout = 500ms;
  const ProcessResult r = run_process(o);
  if (!r.started() || !r.timedOut) return kOther;

  long ids[2] = {0, 0};
  if (read_within(report[0], ids, sizeof ids, 10000) != static_cast<ssize_t>(sizeof ids)) return kNotSteered;
  if (ids[0] != ids[1]) return kNotSteered;
  ::kill(static_cast<pid_t>(ids[1]), SIGTERM);
  int sig = 0;
  if (read_within(report[0], &sig, sizeof sig, 10000) != static_cast<ssize_t>(sizeof sig)) return kOther;
  return sig == SIGTERM ? kUntouched : sig == SIGKILL ? kStrangerKilled : kOther;
}

// Runs steered_run_as_init in a new pid and mount namespace (and a user namespace when this test
// is not run by root).
int steered_run(const std::string& idFile) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWPID | CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) return kNoNamespace;
  if (uid != 0) {
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  const pid_t init = ::fork();
  if (init < 0) return kNoNamespace;
  if (init == 0) ::_exit(steered_run_as_init(idFile));
  int status = 0;
  while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kOther;
}

}  // namespace

TEST(ProcessRunner, ATimeOutSignalsNoProcessGroupButTheRuns) {
  // The run's child ends at the first kill of a time-out while a descendant outside its group is
  // still being ended; a stranger waits for the child's id to come free and takes it as the id of
  // a process group of its own. No kill of the run may reach that group.
  tavo::testing::TempDir dir;
  const std::string idFile = (dir.path() / "child-id").string();
  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) ::_exit(steered_run(idFile));
  int status = 0;
  while (::waitpid(outer, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  const int found = WEXITSTATUS(status);
  ASSERT_NE(found, kNoNamespace) << "no private pid namespace can be made here (the tests run as root)";
  ASSERT_NE(found, kNotSteered) << "the stranger could not take the child's id; the test shows nothing";
  EXPECT_NE(found, kStrangerKilled) << "the time-out killed the process group of a process outside the run";
  EXPECT_EQ(found, kUntouched);
}
