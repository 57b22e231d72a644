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
