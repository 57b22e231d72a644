// The bodies of `run_shell` and `run_git`.
#include "skills/shell_run.h"

#include "commands/command_bodies.h"
#include "core/utf8_text.h"

#include <algorithm>
#include <exception>

namespace tavo {
namespace {

std::string output_text(const std::string& bytes, bool cut) {
  std::string text = sanitize_utf8(bytes);
  if (cut) text += kShellCutMark;
  return text;
}

// The working folder: trimmed, and none when nothing is left.
std::optional<std::string> working_folder(const std::optional<std::string>& cwd) {
  if (!cwd) return std::nullopt;
  const std::string_view trimmed = trim_ascii(*cwd);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::chrono::milliseconds shell_time_limit(std::optional<uint64_t> timeoutMs) {
  const uint64_t ms = timeoutMs ? std::clamp(*timeoutMs, kShellMinTimeoutMs, kShellMaxTimeoutMs) : kShellDefaultTimeoutMs;
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

CommandAnswer run_as_shell_result(platform::ProcessOptions options) {
  options.outputCap = kShellOutputCap;
  platform::ProcessResult r;
  try {
    r = platform::run_process(options);
  } catch (const std::exception& e) {
    return CommandAnswer::failure("Gagal menjalankan perintah: " + std::string(e.what()));
  }
  if (!r.started()) return CommandAnswer::failure("Gagal start proses: " + *r.startError);
  switch (r.failure) {
    case platform::ProcessResult::Failure::Wait: return CommandAnswer::failure("wait error: " + r.failureText);
    case platform::ProcessResult::Failure::Read:
      return CommandAnswer::failure("Gagal baca output proses: " + r.failureText);
    case platform::ProcessResult::Failure::Thread:
      return CommandAnswer::failure("Gagal menjalankan perintah: " + r.failureText);
    case platform::ProcessResult::Failure::None: break;
  }
  nlohmann::ordered_json result;
  result["code"] = r.exitCode;
  result["stdout"] = output_text(r.out, r.outCut);
  result["stderr"] = output_text(r.err, r.errCut);
  result["timedOut"] = r.timedOut;
  return CommandAnswer::success(std::move(result));
}

CommandAnswer run_shell(const std::string& command, const std::optional<std::string>& cwd,
                        std::optional<uint64_t> timeoutMs) {
  const std::string text(trim_ascii(command));
  if (text.empty()) return CommandAnswer::failure("Perintah kosong.");
  platform::ShellInvocation shell = platform::shell_invocation(text);
  platform::ProcessOptions o;
  o.program = std::move(shell.program);
  o.args = std::move(shell.args);
  o.cwd = working_folder(cwd);
  o.timeout = shell_time_limit(timeoutMs);
  return run_as_shell_result(std::move(o));
}

CommandAnswer run_git_command_with(const std::string& program, const std::vector<std::string>& args,
                                   const std::optional<std::string>& cwd) {
  platform::ProcessOptions o;
  o.program = program;
  o.args = kGitSafetyArgs;
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.cwd = working_folder(cwd);
  // No prompt for credentials on a terminal: a push without them fails at once instead of
  // waiting for an answer nobody can give.
  o.envAdd = {{"GIT_TERMINAL_PROMPT", "0"}};
  o.timeout = shell_time_limit(std::nullopt);
  return run_as_shell_result(std::move(o));
}

CommandAnswer run_git_command(const std::vector<std::string>& args, const std::optional<std::string>& cwd) {
  return run_git_command_with("git", args, cwd);
}

}  // namespace tavo
