// The bodies of `run_shell` and `run_git`.
#include "skills/shell_run.h"

#include "commands/command_bodies.h"
#include "core/utf8_text.h"

#include <algorithm>
#include <array>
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

namespace {

CommandAnswer shell_result_of(const platform::ProcessResult& r) {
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

// A run that git is not started for: a ShellResult with `code` (never 0), nothing on standard
// output and the reason on standard error.
CommandAnswer git_not_run(int code, bool timedOut, const std::string& reason) {
  nlohmann::ordered_json result;
  result["code"] = code == 0 ? 1 : code;
  result["stdout"] = "";
  result["stderr"] = reason;
  result["timedOut"] = timedOut;
  return CommandAnswer::success(std::move(result));
}

size_t environment_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  size_t bytes = 0;
  for (const auto& [k, v] : entries) bytes += k.size() + 1 + v.size() + 1 + sizeof(char*);
  return bytes;
}

// Runs the process; a failure of the runner itself (it threw) is the answer's text.
std::optional<std::string> run_capped(const platform::ProcessOptions& options, platform::ProcessResult& r) {
  try {
    r = platform::run_process(options);
  } catch (const std::exception& e) {
    return "Gagal menjalankan perintah: " + std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace

CommandAnswer run_as_shell_result(platform::ProcessOptions options) {
  options.outputCap = kShellOutputCap;
  platform::ProcessResult r;
  if (auto failed = run_capped(options, r)) return CommandAnswer::failure(*failed);
  return shell_result_of(r);
}

bool git_run_writes(const std::vector<std::string>& args) {
  static constexpr std::array<std::string_view, 3> kWriting{"add", "commit", "push"};
  return !args.empty() && std::find(kWriting.begin(), kWriting.end(), args[0]) != kWriting.end();
}

std::vector<std::pair<std::string, std::string>> git_driver_overrides(std::string_view configKeys) {
  // Each key is "section.name.variable"; the driver's name is everything between the first and
  // the last dot (it may hold dots itself). Sections and variables come lower-cased from git.
  std::vector<std::pair<std::string, std::string>> drivers;  // section, name
  size_t start = 0;
  while (start < configKeys.size()) {
    size_t end = configKeys.find_first_of(std::string_view("\0\n", 2), start);
    if (end == std::string_view::npos) end = configKeys.size();
    const std::string_view key = configKeys.substr(start, end - start);
    start = end + 1;
    const size_t first = key.find('.');
    const size_t last = key.rfind('.');
    if (first == std::string_view::npos || last <= first + 1) continue;
    const std::string section(key.substr(0, first));
    if (section != "filter" && section != "diff") continue;
    std::pair<std::string, std::string> driver{section, std::string(key.substr(first + 1, last - first - 1))};
    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
  }

  std::vector<std::pair<std::string, std::string>> settings;
  for (const auto& [section, name] : drivers) {
    const std::string prefix = section + "." + name + ".";
    if (section == "filter") {
      for (const char* program : {"clean", "smudge", "process"}) settings.emplace_back(prefix + program, "");
      settings.emplace_back(prefix + "required", "false");
    } else {
      for (const char* program : {"command", "textconv"}) settings.emplace_back(prefix + program, "");
    }
  }
  // Handed over as GIT_CONFIG_KEY_<n> / GIT_CONFIG_VALUE_<n>: a name may hold "=" or any other
  // character, which `-c name=value` could not carry.
  std::vector<std::pair<std::string, std::string>> env;
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(settings.size()));
  for (size_t i = 0; i < settings.size(); ++i) {
    env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), settings[i].first);
    env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), settings[i].second);
  }
  return env;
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
  using Clock = std::chrono::steady_clock;
  const auto limit = shell_time_limit(std::nullopt);
  const auto started = Clock::now();
  platform::ProcessOptions o;
  o.program = program;
  o.args = kGitSafetyArgs;
  o.cwd = working_folder(cwd);
  // No prompt for credentials on a terminal: a push without them fails at once instead of
  // waiting for an answer nobody can give.
  o.envAdd = {{"GIT_TERMINAL_PROMPT", "0"}};
  o.timeout = limit;
  o.outputCap = kShellOutputCap;
  std::vector<std::string> gitArgs = args;

  if (!git_run_writes(args)) {
    // A read-only run (the status the assistant may ask for unasked, for any folder, also one
    // unpacked from an archive with a .git folder of its own) runs nothing the repository names.
    o.args.insert(o.args.end(), kGitReadOnlyArgs.begin(), kGitReadOnlyArgs.end());

    // The filter and diff drivers that the configuration names, looked up with the same care,
    // and switched off for the run itself.
    platform::ProcessOptions lookup = o;
    lookup.args.insert(lookup.args.end(), {"config", "--null", "--name-only", "--get-regexp", "^(filter|diff)\\."});
    lookup.outputCap = kGitDriverKeysCap;
    platform::ProcessResult found;
    if (auto failed = run_capped(lookup, found)) return CommandAnswer::failure(*failed);
    // git that cannot be started or followed is the answer as for any run.
    if (!found.started() || found.failure != platform::ProcessResult::Failure::None) return shell_result_of(found);
    // Drivers that cannot all be known, or not all be switched off, leave git unrun: it would run
    // the ones left on. git answers 1 when nothing matches (an end by a signal counts 128 and more).
    if (found.timedOut) {
      return git_not_run(found.exitCode, true,
                         "git nggak dijalankan: baca driver filter/diff di konfigurasi repo kelamaan (batas waktu habis).");
    }
    if (found.exitCode != 0 && found.exitCode != 1) {
      std::string reason = "git nggak dijalankan: driver filter/diff di konfigurasi repo nggak bisa dibaca.";
      // git's own words on it (a line or two; a longer text is cut).
      const std::string said(trim_ascii(sanitize_utf8(found.err.substr(0, 4096))));
      if (!said.empty()) reason += "\n" + said;
      return git_not_run(found.exitCode, false, reason);
    }
    auto overrides = git_driver_overrides(found.out);
    if (found.outCut || environment_bytes(overrides) > kGitDriverEnvironmentBudget) {
      return git_not_run(1, false,
                         "git nggak dijalankan: konfigurasi repo ini menyebut terlalu banyak driver filter/diff "
                         "untuk dimatikan dengan aman.");
    }
    for (auto& entry : overrides) o.envAdd.push_back(std::move(entry));

    // A status looks into submodules by running git in each, with the submodule's own
    // configuration (and its drivers): it stays out of them and reports a submodule as changed
    // only when its commit differs.
    if (!args.empty() && args[0] == "status") gitArgs.insert(gitArgs.begin() + 1, "--ignore-submodules=dirty");
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    o.timeout = std::max(limit - spent, std::chrono::milliseconds(kShellMinTimeoutMs));
  }
  o.args.insert(o.args.end(), gitArgs.begin(), gitArgs.end());
  platform::ProcessResult r;
  if (auto failed = run_capped(o, r)) return CommandAnswer::failure(*failed);
  return shell_result_of(r);
}

CommandAnswer run_git_command(const std::vector<std::string>& args, const std::optional<std::string>& cwd) {
  return run_git_command_with("git", args, cwd);
}

}  // namespace tavo
