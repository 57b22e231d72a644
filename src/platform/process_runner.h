// Runs one program to its end and captures what it did: an argument list handed straight to the
// program (no shell in between), standard input from the null device, no other descriptor or handle
// of this program inherited, no console window of its own (Windows), both output pipes drained
// together so a chatty child never stalls, an optional byte cap per stream (the rest is read and
// dropped), and a time limit after which the child and everything it started are killed (Linux:
// its process group and every process descended from it, also those that left the group or lost
// their parent; Windows: its process tree, with taskkill /T /F and a job object).
//
// POSIX: a command that kills the keeper process (below) cannot be followed to its end: the run is
// ended at once (the child, its group and what is found below it) and reported as a wait failure.
//
// The call never outlives the time limit by more than a moment: a descendant that keeps the output
// pipes open after the child has ended is listened to until the limit at the latest (and at most a
// second), then left alone.
//
// Blocking: call it off the GUI thread unless the time limit is short.
//
// POSIX: process_runner_posix.cpp (a keeper process per run that is the child subreaper and starts
// the child in a process group). Windows: process_runner_win32.cpp (CreateProcessW with the
// arguments quoted for the child's command line, taskkill and a job object).
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavo::platform {

struct ProcessOptions {
  std::string program;                 // looked up on PATH when it has no slash
  std::vector<std::string> args;       // the arguments after the program name
  std::optional<std::string> cwd;      // working folder of the child; the caller's when absent
  std::vector<std::pair<std::string, std::string>> envAdd;  // set (or replaced) in the child's environment
  std::chrono::milliseconds timeout{30000};
  size_t outputCap = std::numeric_limits<size_t>::max();  // bytes kept per stream
};

struct ProcessResult {
  // Set when the program could not be started (the system's error description); nothing else
  // is meaningful then.
  std::optional<std::string> startError;
  int exitCode = -1;     // the exit status; 128 + signal number when a signal ended the child
  int termSignal = 0;    // the signal that ended the child, 0 when it exited by itself
  bool timedOut = false; // the limit ran out and the process tree was killed
  std::string out;       // standard output bytes (at most outputCap)
  std::string err;       // standard error bytes (at most outputCap)
  bool outCut = false;   // more standard output was written than kept
  bool errCut = false;

  // A run that started but could not be followed to its end: asking for or waiting for the end
  // failed, an output pipe could not be read, or a reader thread could not be started. The first
  // such failure is kept, with the system's description; what was captured is incomplete then.
  enum class Failure { None, Wait, Read, Thread };
  Failure failure = Failure::None;
  std::string failureText;

  void fail(Failure kind, std::string text) {
    if (failure != Failure::None) return;
    failure = kind;
    failureText = std::move(text);
  }

  bool started() const { return !startError.has_value(); }
};

ProcessResult run_process(const ProcessOptions& options);

// Children start from the environment this process has at this call (then `envAdd` on top), not
// from the one it has when they start: the program calls it first thing, before it sets variables
// for its own use (its web engine's switches), which are no business of the programs it starts.
// Variables whose names begin with one of `leaveOut` are left out too (names compare without case
// on Windows). Until it is called, children get this process's environment as it is at their start.
// Call it before any other thread runs.
void keep_start_environment(const std::vector<std::string>& leaveOut);
// Children get this process's environment as it is at their start again.
void forget_start_environment();

// The program and arguments that run one command text in the system's command shell: `sh -c` on
// POSIX, PowerShell without a profile and without interaction on Windows.
struct ShellInvocation {
  std::string program;
  std::vector<std::string> args;
};
ShellInvocation shell_invocation(const std::string& command);

}  // namespace tavo::platform
