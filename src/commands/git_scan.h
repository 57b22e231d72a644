// Reading recent commits of a local repository with the `git` program, for git evidence.
#pragma once

#include "core/command_call.h"

#include <chrono>
#include <string>
#include <vector>

namespace tavo {

// How git is run. The defaults are the program's; tests point `program` at a stand-in.
struct GitRunOptions {
  std::string program = "git";
  // The scan runs on the event-loop thread, so a git that hangs (a lock, a network folder) must
  // not hold the windows for long: after this limit it is killed and the call fails.
  std::chrono::milliseconds timeout{15000};
};

struct GitRunResult {
  bool ok = false;
  std::string text;  // standard output (untrimmed) when ok, else the error text for the user
};

// Runs `git -C <repo> <args...>` with empty standard input, no shell in between.
// Exit code 0 gives the standard output (invalid UTF-8 replaced by U+FFFD); any other code gives
// git's standard error, trimmed; a start failure "gagal menjalankan git: ..."; a time-out its own text.
GitRunResult run_git(const std::string& repo, const std::vector<std::string>& args,
                     const GitRunOptions& options = {});

// The scan behind `scan_git_repo`, with the git options open to tests.
CommandAnswer scan_git_repo_with(const std::string& path, uint32_t sinceHours, const GitRunOptions& options);

// The error text of a git run that outlived its limit.
std::string git_timeout_text(std::chrono::milliseconds limit);

}  // namespace tavo
