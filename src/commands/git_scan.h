// Reading recent commits of a local repository with the `git` program, for git evidence.
#pragma once

#include "core/command_call.h"

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace tavo {

// How git is run. The defaults are the program's; tests point `program` at a stand-in.
struct GitRunOptions {
  std::string program = "git";
  // The scan runs on the event-loop thread, so a git that hangs (a lock, a network folder) must
  // not hold the windows for long: after this limit it is killed and the call fails.
  std::chrono::milliseconds timeout{15000};
  // Bytes of standard output kept; the rest is read and dropped.
  size_t outputCap = std::numeric_limits<size_t>::max();
  // Standard output as git wrote it, not made valid UTF-8 (for output read as bytes).
  bool rawOutput = false;
  // The scan's patch ids: the most bytes of patches read for them (the commits past it go without).
  size_t patchLogCap = size_t(32) << 20;
};

struct GitRunResult {
  bool ok = false;
  std::string text;  // standard output (untrimmed) when ok, else the error text for the user
  bool cut = false;  // ok, but the output went past the cap: `text` holds its beginning
};

// Runs `git -C <repo> <args...>` with empty standard input, no shell in between.
// Exit code 0 gives the standard output (invalid UTF-8 replaced by U+FFFD unless `rawOutput`); any other code gives
// git's standard error, trimmed; a start failure "gagal menjalankan git: ..."; a time-out its own text.
GitRunResult run_git(const std::string& repo, const std::vector<std::string>& args,
                     const GitRunOptions& options = {});

// The scan behind `scan_git_repo`, with the git options open to tests. Each commit's record
// carries, after the five members the page reads, its `patch_id` (`git patch-id --stable` of its
// change; empty when it shows no change or git could not give it).
CommandAnswer scan_git_repo_with(const std::string& path, uint32_t sinceHours, const GitRunOptions& options);

// The error text of a git run that outlived its limit.
std::string git_timeout_text(std::chrono::milliseconds limit);

}  // namespace tavo
