// The shell and git commands: one command text run by the system's shell (`run_shell`), or git run
// with an argument list and no shell in between (`run_git`). Both give a `ShellResult`: the exit
// code, both outputs (each capped, as text) and whether the time limit ran out.
#pragma once

#include "core/command_call.h"
#include "platform/process_runner.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo {

inline constexpr size_t kShellOutputCap = 204'800;  // bytes kept per stream
inline constexpr uint64_t kShellDefaultTimeoutMs = 30'000;
inline constexpr uint64_t kShellMinTimeoutMs = 1'000;
inline constexpr uint64_t kShellMaxTimeoutMs = 300'000;
inline constexpr std::string_view kShellCutMark = "\n...(output dipotong)";

std::chrono::milliseconds shell_time_limit(std::optional<uint64_t> timeoutMs);

// The options git runs with for `run_git`: the program, then these before the caller's arguments.
// No program named by the repository's configuration runs for the file-system monitor, and paths
// are taken literally, never as patterns.
inline const std::vector<std::string> kGitSafetyArgs{"-c", "core.fsmonitor=false", "--literal-pathspecs"};

// A folder that holds no hooks on any system.
#if defined(_WIN32)
inline constexpr const char* kNoHooksFolder = "NUL";
#else
inline constexpr const char* kNoHooksFolder = "/dev/null";
#endif

// What a read-only git run adds after kGitSafetyArgs: no hook runs, no lock is taken and nothing
// is written back (the index stays as it is), no signature program runs for a log, and no
// external diff program is named. A read-only run also gets the repository's filter and diff
// drivers switched off (git_driver_overrides).
inline const std::vector<std::string> kGitReadOnlyArgs{
    "-c", std::string("core.hooksPath=") + kNoHooksFolder, "--no-optional-locks", "-c", "status.submoduleSummary=false",
    "-c", "log.showSignature=false", "-c", "diff.external="};

// The subcommands of the git skills that change the repository: they run only after the user
// allowed them (or chose to let them run unasked) and keep the repository's hooks and filters.
// Every other run is read-only.
bool git_run_writes(const std::vector<std::string>& args);

// The most that switching the drivers off may add to a read-only run's environment (each entry's
// bytes with its terminator and pointer): a small part of what a program's start can carry
// (arguments and environment together; on Linux a quarter of the stack limit, commonly 2 MiB).
// A configuration that names more drivers than that, or more driver keys than the lookup takes in
// (kGitDriverKeysCap), gets no git run: the command fails and says why.
inline constexpr size_t kGitDriverEnvironmentBudget = 256 * 1024;
inline constexpr size_t kGitDriverKeysCap = 1 << 20;

// The configuration, as environment entries (GIT_CONFIG_COUNT and its keys and values), that
// switches off every filter and diff driver named by the configuration keys given (the output of
// `git config --name-only --get-regexp`, one key a line or NUL-separated): their clean, smudge and
// process programs and their diff command and text conversion become empty, and a required
// filter is no longer required, so git reads the files as they are and runs nothing of theirs.
std::vector<std::pair<std::string, std::string>> git_driver_overrides(std::string_view configKeys);

// Runs a prepared process with the shell treatment (caps, limit) and answers with its ShellResult,
// or "Gagal start proses: {}" when it could not be started.
CommandAnswer run_as_shell_result(platform::ProcessOptions options);

// `run_git` with the program open to tests.
CommandAnswer run_git_command_with(const std::string& program, const std::vector<std::string>& args,
                                   const std::optional<std::string>& cwd);

}  // namespace tavo
