// The body of `scan_git_repo`: recent commits of one local repository, newest first.
#include "commands/git_scan.h"

#include "commands/command_bodies.h"
#include "commands/git_patch_id.h"
#include "platform/process_runner.h"
#include "core/utf8_text.h"
#include "skills/shell_run.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

namespace tavo {
namespace {

constexpr uint32_t kMaxHours = 720;

std::vector<std::string_view> split_tabs(std::string_view line, size_t maxPieces) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < maxPieces) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    pieces.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  pieces.push_back(line);
  while (pieces.size() < maxPieces) pieces.emplace_back();
  return pieces;
}

// The patch id of each commit of the window that shows a change, by commit hash. The diff is
// pinned to one form whatever the repository's configuration says, so that a commit gives the
// same id at every scan. Only a help to the page: when git cannot give them, there are none.
std::unordered_map<std::string, std::string> patch_ids_since(const std::string& repo, uint32_t hours,
                                                             const GitRunOptions& options) {
  GitRunOptions o = options;
  o.outputCap = options.patchLogCap;
  o.rawOutput = true;
  const GitRunResult log = run_git(
      repo,
      {"-c", "diff.suppressBlankEmpty=false", "log", "--since", std::to_string(hours) + " hours ago",
       "--pretty=format:commit %H", "-p", "--root", "--no-color", "--no-ext-diff", "--no-textconv", "--unified=3",
       "--inter-hunk-context=0", "--diff-algorithm=myers", "--indent-heuristic", "--find-renames", "--src-prefix=a/",
       "--dst-prefix=b/", "--no-relative", "--full-index", "--submodule=short", "--ignore-submodules=none"},
      o);
  if (!log.ok) return {};
  auto ids = stable_patch_ids(log.text);
  if (log.cut && !ids.empty()) ids.pop_back();  // its patch may have been cut short
  return {std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end())};
}

std::string patch_id_of(const std::unordered_map<std::string, std::string>& ids, std::string_view hash) {
  const auto it = ids.find(std::string(hash));
  return it == ids.end() ? std::string() : it->second;
}

}  // namespace

std::string git_timeout_text(std::chrono::milliseconds limit) {
  const auto seconds = std::max<long long>(1, (limit.count() + 999) / 1000);
  return "git nggak selesai dalam " + std::to_string(seconds) + " detik, prosesnya dihentikan.";
}

GitRunResult run_git(const std::string& repo, const std::vector<std::string>& args, const GitRunOptions& options) {
  platform::ProcessOptions p;
  p.program = options.program;
  // The scan only reads (it runs unasked, every few minutes): no program the repository names
  // runs for the file-system monitor, a hook or a signature check, and nothing is written back.
  p.args = {"-c", "core.fsmonitor=false"};
  p.args.insert(p.args.end(), kGitReadOnlyArgs.begin(), kGitReadOnlyArgs.end());
  p.args.push_back("-C");
  p.args.push_back(repo);
  p.args.insert(p.args.end(), args.begin(), args.end());
  p.timeout = options.timeout;
  p.outputCap = options.outputCap;
  const platform::ProcessResult r = platform::run_process(p);
  if (!r.started()) return {false, "gagal menjalankan git: " + *r.startError};
  if (r.timedOut) return {false, git_timeout_text(options.timeout)};
  if (r.exitCode == 0 && r.termSignal == 0) return {true, options.rawOutput ? r.out : sanitize_utf8(r.out), r.outCut};
  return {false, sanitize_utf8(trim_ascii(r.err))};
}

CommandAnswer scan_git_repo_with(const std::string& path, uint32_t sinceHours, const GitRunOptions& options) {
  namespace fs = std::filesystem;
  const uint32_t hours = sinceHours == 0 ? 1 : std::min(sinceHours, kMaxHours);

  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return CommandAnswer::failure("path nggak ketemu: " + path);
  if (!fs::is_directory(canonical, ec)) return CommandAnswer::failure("bukan folder: " + path);

  // git gets the folder's real bytes; the records and messages carry it as valid text.
  const std::string repoArg = canonical.string();
  const std::string repoText = sanitize_utf8(repoArg);

  GitRunResult inside = run_git(repoArg, {"rev-parse", "--is-inside-work-tree"}, options);
  if (!inside.ok) return CommandAnswer::failure(inside.text);
  if (trim_ascii(inside.text) != "true") return CommandAnswer::failure("bukan repo git: " + repoText);

  GitRunResult branchRun = run_git(repoArg, {"branch", "--show-current"}, options);
  std::string branch = branchRun.ok ? std::string(trim_ascii(branchRun.text)) : std::string();
  if (branch.empty()) branch = "(detached)";

  GitRunResult log = run_git(repoArg,
                             {"log", "--since", std::to_string(hours) + " hours ago",
                              "--pretty=format:%H%x09%ad%x09%s", "--date=iso"},
                             options);
  if (!log.ok) return CommandAnswer::failure(log.text);

  const auto patchIds = patch_ids_since(repoArg, hours, options);

  // Each record's members in their order: repo_path, branch, commit_hash, commit_message,
  // author_date, patch_id.
  nlohmann::ordered_json commits = nlohmann::ordered_json::array();
  std::string_view rest = log.text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto pieces = split_tabs(line, 3);
    const std::string_view hash = trim_ascii(pieces[0]);
    if (hash.empty()) continue;
    commits.push_back(nlohmann::ordered_json{{"repo_path", repoText},
                                             {"branch", branch},
                                             {"commit_hash", std::string(hash)},
                                             {"commit_message", std::string(trim_ascii(pieces[2]))},
                                             {"author_date", std::string(trim_ascii(pieces[1]))},
                                             {"patch_id", patch_id_of(patchIds, hash)}});
  }
  return CommandAnswer::success(std::move(commits));
}

CommandAnswer scan_git_repo(const std::string& path, uint32_t sinceHours) {
  return scan_git_repo_with(path, sinceHours, GitRunOptions{});
}

}  // namespace tavo
