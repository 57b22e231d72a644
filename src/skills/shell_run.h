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

// Runs a prepared process with the shell treatment (caps, limit) and answers with its ShellResult,
// or "Gagal start proses: {}" when it could not be started.
CommandAnswer run_as_shell_result(platform::ProcessOptions options);

// `run_git` with the program open to tests.
CommandAnswer run_git_command_with(const std::string& program, const std::vector<std::string>& args,
                                   const std::optional<std::string>& cwd);

}  // namespace tavo
