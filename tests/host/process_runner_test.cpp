#include "platform/process_runner.h"

#include "process_checks.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

TEST(ProcessRunner, ChildThatClosesItsPipesIsStillWaitedFor) {
  const ProcessResult r = sh("exec >&- 2>&-; sleep 0.3; exit 3");
  ASSERT_TRUE(r.started());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
}
