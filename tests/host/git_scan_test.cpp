/*
 * Builds real git repositories in temporary folders, scans them and compares the records with what
 * git itself says. The helpers make commits at a chosen age and return their hashes, which then
 * serve as keys into the scan result. Patch ids are never written down as constants: the expected
 * value comes from running git patch-id on the same commit. Scripts in place of git, or named in a
 * repository's configuration, show how failures are handled and that a scan starts no such
 * program. Where absence is the proof, a plain git command first shows that the script would run.
 */
#include "commands/git_scan.h"
#include "commands/git_patch_id.h"
#include "commands/command_bodies.h"
#include "lib/dispatcher.h"
#include "platform/process_runner.h"

#include "temp_repo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavo::CommandAnswer;
using tavo::testing::git;
using tavo::testing::new_repo;
using tavo::testing::TempDir;

namespace {

// The hash of the commit checked out.
std::string head_hash(const fs::path& repo) {
  // The hash is compared and put into further commands, so the line end git prints has to go.
  std::string hash = git(repo, {"rev-parse", "HEAD"});
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  return hash;
}

// Commits `files` (name, text) with the message, its author and committer date `ago` in the past
// (or the author date given); gives the new hash. No files: an empty commit.
std::string commit_files(const fs::path& repo, const std::vector<std::pair<std::string, std::string>>& files,
                         const std::string& message, std::chrono::minutes ago, const std::string& authorDate = {}) {
  for (const auto& [name, text] : files) tavo::testing::write_file(repo / name, text);
  // Without files nothing is staged here, but what the caller staged before still goes in. That is
  // how a rename made with git mv is committed through commit_ago.
  if (!files.empty()) git(repo, {"add", "-A"});
  // The age arrives in minutes: 2h converts to 120, which puts the commit 7200 seconds back.
  const long long when = static_cast<long long>(std::time(nullptr)) - ago.count() * 60;
  // Seconds since the epoch fix the moment; the offset merely sets the zone in which git shows it.
  const std::string date = std::to_string(when) + " +0700";
  // The committer date comes first and the author date second. Without an author date of its own
  // the commit gets the same moment for both.
  git(repo, {"commit", "-q", "--allow-empty", "-m", message}, date, authorDate.empty() ? date : authorDate);
  return head_hash(repo);
}

// An empty commit whose committer date lies `ago` in the past.
std::string commit_ago(const fs::path& repo, const std::string& message, std::chrono::minutes ago,
                       const std::string& authorDate = {}) {
  return commit_files(repo, {}, message, ago, authorDate);
}

// What git itself gives as the commit's stable patch id ("" for a commit without a change).
std::string git_patch_id(const fs::path& repo, const std::string& hash) {
  // The full index option makes git print whole blob hashes, so the text fed to patch-id does not
  // depend on how far this repository abbreviates them.
  tavo::platform::ProcessOptions o;
  const auto shell = tavo::platform::shell_invocation("git -C '" + repo.string() + "' show --full-index " + hash +
                                                      " | git patch-id --stable");
  o.program = shell.program;
  o.args = shell.args;
  // Keeps the machine's system-wide git settings from shaping the expected value.
  o.envAdd = {{"GIT_CONFIG_NOSYSTEM", "1"}};
  const auto r = tavo::platform::run_process(o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A result line is the patch id, a space and the commit hash. For a commit without a change
  // patch-id prints nothing, so no space is found and the id is empty.
  const auto space = r.out.find(' ');
  if (space == std::string::npos) return {};
  EXPECT_EQ(r.out.substr(space + 1, hash.size()), hash);
  return r.out.substr(0, space);
}

// The scan's records of the last day, by commit hash.
std::map<std::string, nlohmann::json> scanned(const fs::path& repo) {
  const CommandAnswer a = tavo::scan_git_repo(repo.string(), 24);
  EXPECT_TRUE(a.ok) << a.value.dump();
  std::map<std::string, nlohmann::json> byHash;
  // A failed scan carries an error text and not a list of records, so the map stays empty and the
  // failed expectation above tells why.
  if (a.ok) {
    for (const auto& c : a.value) byHash[c["commit_hash"].get<std::string>()] = c;
  }
  return byHash;
}

// Both ends are included: lines(1, 2) gives "baris 1" and "baris 2", each with a line end. A range
// that ends before it starts gives an empty text, so pieces can be joined around a changed line.
std::string lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "baris " + std::to_string(i) + "\n";
  return text;
}

// A program that notes each run of it in `dir`/ran and prints the file it is given (as a text
// conversion would); gives its path.
fs::path marking_program(const TempDir& dir) {
  const fs::path program = dir.path() / "program.sh";
  // The run is noted before the file is printed, so a call with an unusable argument leaves its
  // mark too. The note holds the program's name and arguments, which shows who called it.
  tavo::testing::write_file(program, "#!/bin/sh\necho \"$0 $*\" >> '" + (dir.path() / "ran").string() +
                                         "'\ncat \"$1\" 2>/dev/null\n");
  // The file is written as plain text; without the execute permission git could not start it, and
  // the marker would be missing for the wrong reason.
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// Writes to the repository's own configuration, the one that travels with the folder being
// scanned.
void set_config(const fs::path& repo, const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [key, value] : entries) git(repo, {"config", key, value});
}

// Never throws: a success or an answer of another type is noted as a failure, and the returned
// text then fails the caller's comparison as well.
std::string error_text(const CommandAnswer& a) {
  EXPECT_FALSE(a.ok) << a.value.dump();
  return a.value.is_string() ? a.value.get<std::string>() : std::string("<not a string>");
}

}  // namespace

TEST(GitScan, ReadsCommitsWithinTheWindowByCommitterDateNewestFirst) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  const std::string old = commit_ago(repo, "Deploy payment gateway lama", 50h);
  // Authored long ago, committed two hours ago: the window goes by the committer date.
  const std::string recent = commit_ago(repo, "fix payment gateway timeout", 2h, "2020-01-02T03:04:05+0700");

  const CommandAnswer day = tavo::scan_git_repo(repo.string(), 24);
  ASSERT_TRUE(day.ok) << day.value.dump();
  ASSERT_EQ(day.value.size(), 1u);
  const auto& c = day.value[0];
  EXPECT_EQ(c["repo_path"], repo.string());
  EXPECT_EQ(c["branch"], "main");
  EXPECT_EQ(c["commit_hash"], recent);
  EXPECT_EQ(c["commit_message"], "fix payment gateway timeout");
  EXPECT_EQ(c["author_date"], "2020-01-02 03:04:05 +0700");
  EXPECT_EQ(c["patch_id"], "");  // an empty commit changes nothing
  // An exact count, so a member added to the record has to be added here as well.
  EXPECT_EQ(c.size(), 6u);
  // As the page receives it: the members in the record's order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items()) keys.push_back(k);
  // JSON objects that sort their keys would put author_date first, so this also holds the scan to
  // a type that keeps insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"repo_path", "branch", "commit_hash", "commit_message", "author_date",
                                            "patch_id"}));

  // A window of 100 hours takes in the commit from 50 hours ago, which shows that it was the
  // window that left it out before.
  const CommandAnswer more = tavo::scan_git_repo(repo.string(), 100);
  ASSERT_TRUE(more.ok);
  ASSERT_EQ(more.value.size(), 2u);
  EXPECT_EQ(more.value[0]["commit_hash"], recent);
  EXPECT_EQ(more.value[1]["commit_hash"], old);
}

TEST(GitScan, RunsNoProgramTheRepositoryNames) {
  // A signed commit in a repository that shows signatures with a program of its own choosing, and
  // has a file-system monitor program and hooks: a plain log runs the signature program.
  TempDir dir;
  const fs::path repo = new_repo(dir);
  const fs::path marker = dir.path() / "ran";
  const fs::path program = marking_program(dir);
  const std::string now = std::to_string(std::time(nullptr));
  // The commit object is written by hand, so no signing program is needed to make it. Its
  // signature need not be valid: it is enough that git finds one and calls the configured program
  // to check it.
  tavo::testing::write_file(dir.path() / "commit",
                            "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                            "author Tes <tes@example.invalid> " + now + " +0700\n"
                            "committer Tes <tes@example.invalid> " + now + " +0700\n"
                            "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP SIGNATURE-----\n"
                            "\nsigned commit\n");
  std::string hash = git(repo, {"hash-object", "-t", "commit", "-w", (dir.path() / "commit").string()});
  hash.pop_back();
  // Points the branch at the object directly, without a commit command that would build one of its
  // own.
  git(repo, {"update-ref", "refs/heads/main", hash});
  set_config(repo, {{"log.showSignature", "true"}, {"gpg.program", program.string()}, {"core.fsmonitor", program.string()},
                    {"core.hooksPath", dir.path().string()}});
  // The hooks path is the temporary folder, so a copy under this name is what git would run after
  // writing the index.
  fs::copy_file(program, dir.path() / "post-index-change");

  // The control: a plain log must leave the marker, or its absence after the scan would prove
  // nothing.
  git(repo, {"log", "-1", "--pretty=format:%s"});
  ASSERT_TRUE(fs::exists(marker)) << "this git runs no signature program for a log; the test shows nothing";
  // Cleared here, so a marker found later can only come from the scan.
  fs::remove(marker);

  const CommandAnswer a = tavo::scan_git_repo(repo.string(), 24);
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_EQ(a.value[0]["commit_message"], "signed commit");
  EXPECT_FALSE(fs::exists(marker)) << tavo::testing::read_file(marker);
}

TEST(GitScan, HoursAreClampedToOneThroughSevenHundredTwenty) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  commit_ago(repo, "sangat lama", 740h);
  commit_ago(repo, "hampir sebulan", 700h);
  commit_ago(repo, "satu setengah jam", 90min);
  commit_ago(repo, "setengah jam", 30min);
  struct Case {
    uint32_t hours;
    // Commits lie 740 h, 700 h, 90 min and 30 min back. Zero counts as one hour and finds the last
    // alone; two hours find two; 720 finds three. With 100000 the count stays three, since
    // clamping keeps the 740 h commit out. The largest value would overflow 32 bits if turned into
    // seconds unclamped.
    size_t expected;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {720, 3}, {100000, 3}, {4294967295u, 3}};
  for (const auto& k : cases) {
    const CommandAnswer a = tavo::scan_git_repo(repo.string(), k.hours);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value.size(), k.expected) << "sinceHours " << k.hours;
  }
}

TEST(GitScan, DetachedHeadAndTabsInTheSubject) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  commit_ago(repo, "pertama", 10min);
  // The subject holds two tabs and has to come back whole, so a tab in it must not be taken for
  // the end of a field.
  const std::string hash = commit_ago(repo, "bayar\tlistrik\t bulan ini", 5min);
  git(repo, {"checkout", "-q", "--detach"});
  const CommandAnswer a = tavo::scan_git_repo(repo.string(), 24);
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 2u);
  // With no branch checked out there is no name to report, and the record says so in brackets
  // instead of leaving the member empty.
  EXPECT_EQ(a.value[0]["branch"], "(detached)");
  EXPECT_EQ(a.value[0]["commit_hash"], hash);
  EXPECT_EQ(a.value[0]["commit_message"], "bayar\tlistrik\t bulan ini");
}

TEST(GitScan, OutputBytesThatAreNotUtf8BecomeReplacementCharacters) {
  // git itself re-encodes odd commit messages, so a stand-in prints the raw bytes.
  TempDir dir;
  // The script prints a byte E9 to both streams and succeeds only if its last argument is "ok".
  // Looking at the last one leaves run_git free to put options of its own in front.
  const fs::path fake = dir.path() / "latin-git";
  { std::ofstream(fake) << "#!/bin/sh\nprintf 'caf\\351 latin\\n'\nprintf 'sal\\351h' >&2\nfor a; do last=$a; done\n[ \"$last\" = ok ]\n"; }
  ::chmod(fake.c_str(), 0755);
  tavo::GitRunOptions o;
  o.program = fake.string();
  const auto out = tavo::run_git(dir.path().string(), {"ok"}, o);
  EXPECT_TRUE(out.ok);
  // The single byte E9 is é in Latin-1 but no valid UTF-8 before a space. It becomes one U+FFFD,
  // the bytes EF BF BD, and the text around it is untouched.
  EXPECT_EQ(out.text, "caf\xEF\xBF\xBD latin\n");
  const auto err = tavo::run_git(dir.path().string(), {"fail"}, o);
  EXPECT_FALSE(err.ok);
  EXPECT_EQ(err.text, "sal\xEF\xBF\xBDh");
}

TEST(GitScan, ASubfolderOfARepositoryScansThatRepository) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  commit_ago(repo, "isi", 5min);
  fs::create_directories(repo / "src" / "deep");
  // The detour through ".." is resolved, and the record names the subfolder asked for, not the top
  // folder of the repository.
  const CommandAnswer a = tavo::scan_git_repo((repo / "src" / ".." / "src" / "deep").string(), 24);
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_EQ(a.value[0]["repo_path"], (repo / "src" / "deep").string());
}

TEST(GitScan, PathErrorsNameThePathAsGiven) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  { std::ofstream(repo / "catatan.txt") << "x"; }
  // Worked out on the text alone, "tidak-ada/.." would collapse into the temporary folder, which
  // exists. The error shows that the path is looked up on disk as it stands.
  const std::string missing = (dir.path() / "tidak-ada" / "..").string();
  const std::string file = (repo / "." / "catatan.txt").string();
  EXPECT_EQ(error_text(tavo::scan_git_repo(missing, 24)), "path nggak ketemu: " + missing);
  EXPECT_EQ(error_text(tavo::scan_git_repo(file, 24)), "bukan folder: " + file);
  EXPECT_EQ(error_text(tavo::scan_git_repo("", 24)), "path nggak ketemu: ");
}

TEST(GitScan, TheGitFolderItselfIsNotARepository) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  commit_ago(repo, "isi", 5min);
  // In contrast to the two path errors, this message names the resolved folder: the trailing "/."
  // given here is gone from the text.
  EXPECT_EQ(error_text(tavo::scan_git_repo((repo / ".git" / ".").string(), 24)),
            "bukan repo git: " + (repo / ".git").string());
}

TEST(GitScan, FolderOutsideAnyRepositoryGivesGitsOwnMessage) {
  TempDir dir;
  fs::create_directories(dir.path() / "biasa");
  const std::string text = error_text(tavo::scan_git_repo((dir.path() / "biasa").string(), 24));
  // A match at position 0 means that the text begins with it; the rest of git's message may vary.
  // The temporary folder must not itself lie inside a repository, or git would find that one.
  EXPECT_EQ(text.rfind("fatal: not a git repository", 0), 0u) << text;
  EXPECT_EQ(text.back() != '\n', true);
}

TEST(GitScan, EmptyRepositoryFailsOnTheLogWithGitsMessage) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  // The folder is a valid repository whose branch has a name but no commit, so the scan gets past
  // its path checks and fails where history is read.
  const std::string text = error_text(tavo::scan_git_repo(repo.string(), 24));
  EXPECT_EQ(text.rfind("fatal: ", 0), 0u) << text;
  EXPECT_NE(text.find("does not have any commits"), std::string::npos) << text;
}

TEST(GitScan, GitThatCannotStartOrHangsGivesAnErrorText) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  commit_ago(repo, "isi", 5min);

  tavo::GitRunOptions missing;
  missing.program = (dir.path() / "no-git-here").string();
  // The reason is the system's own text for a missing file, added to a fixed opening.
  EXPECT_EQ(error_text(tavo::scan_git_repo_with(repo.string(), 24, missing)),
            "gagal menjalankan git: No such file or directory");

  // A stand-in git that hangs, as one waiting on a lock or a dead network folder would.
  const fs::path slow = dir.path() / "slow-git";
  { std::ofstream(slow) << "#!/bin/sh\nsleep 30\n"; }
  ::chmod(slow.c_str(), 0755);
  tavo::GitRunOptions hanging;
  hanging.program = slow.string();
  hanging.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  // The expected text is built from the same limit, so the two cannot drift apart; the wording
  // itself is checked once below.
  EXPECT_EQ(error_text(tavo::scan_git_repo_with(repo.string(), 24, hanging)), tavo::git_timeout_text(300ms));
  // The script would sleep for 30 seconds, so returning within five shows that the scan did not
  // wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(tavo::git_timeout_text(15000ms), "git nggak selesai dalam 15 detik, prosesnya dihentikan.");
}

TEST(GitScan, RunGitGivesUntrimmedOutputOrTrimmedError) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  const auto ok = tavo::run_git(repo.string(), {"rev-parse", "--is-inside-work-tree"});
  EXPECT_TRUE(ok.ok);
  // On success the line end stays, so callers that want a bare value have to trim it themselves.
  EXPECT_EQ(ok.text, "true\n");
  const auto bad = tavo::run_git(repo.string(), {"no-such-subcommand-xyz"});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.text.empty());
  EXPECT_NE(bad.text.back(), '\n');
}

TEST(GitScan, ThroughTheDispatcherAsAPageCallsIt) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  const std::string hash = commit_ago(repo, "bayar listrik", 5min);
  auto call = [](const std::string& args) {
    std::optional<CommandAnswer> got;
    tavo::CommandCall c;
    c.name = "scan_git_repo";
    c.argsJson = args;
    c.windowLabel = "main";
    // The result is looked at as soon as dispatch_command returns, so the command has to answer
    // before that. A later answer would also write to a variable that no longer exists.
    c.answer = [&got](CommandAnswer a) { got = std::move(a); };
    EXPECT_TRUE(tavo::dispatch_command(std::move(c)));
    EXPECT_TRUE(got.has_value());
    return got.value_or(CommandAnswer::failure("no answer"));
  };
  // Going through JSON puts the path in quotes and escapes what needs it before it is joined into
  // the argument text.
  const nlohmann::json path = repo.string();
  // Zero hours are clamped to one, which still covers a commit five minutes old, and the unknown
  // member "extra" is ignored.
  const CommandAnswer ok = call(R"({"path": )" + path.dump() + R"(, "sinceHours": 0, "extra": true})");
  ASSERT_TRUE(ok.ok) << ok.value.dump();
  ASSERT_EQ(ok.value.size(), 1u);
  EXPECT_EQ(ok.value[0]["commit_hash"], hash);
  EXPECT_EQ(ok.value[0].dump().rfind(R"({"repo_path":)", 0), 0u) << ok.value.dump();
  // A fraction is refused and not rounded, with a message that names the argument, the value and
  // the expected type.
  EXPECT_EQ(error_text(call(R"({"path": )" + path.dump() + R"(, "sinceHours": 24.5})")),
            "invalid args `sinceHours` for command `scan_git_repo`: invalid type: floating point `24.5`, expected u32");
  EXPECT_EQ(error_text(call(R"({"path": "/tavo/tidak/ada", "sinceHours": 24})")), "path nggak ketemu: /tavo/tidak/ada");
}

TEST(GitScan, EachCommitCarriesItsPatchIdAsGitGivesIt) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  std::vector<std::string> hashes;
  // The length is given because the data starts with a zero byte; without it the string would end
  // up empty. This first commit has no parent, so its patch adds whole files.
  hashes.push_back(commit_files(repo, {{"bab1.txt", lines(1, 30)}, {"gambar.bin", std::string("\0\1\2abc", 6)}},
                                "awal skripsi", 50min));
  // two files, one hunk with a line changed and a line added at the end without a newline
  hashes.push_back(commit_files(repo, {{"bab1.txt", lines(1, 14) + "baris lima belas\t diubah\n" + lines(16, 30) + "akhir"},
                                       {"bab2.txt", "isi bab dua\n\nparagraf kedua\n"}},
                                "revisi bab 1 dan 2", 40min));
  // One byte differs from the first version of the file, so this patch is purely a binary change.
  hashes.push_back(commit_files(repo, {{"gambar.bin", std::string("\0\1\3abc", 6)}}, "ganti gambar", 30min));
  // git mv stages the rename, and the commit on the next line takes it up although it names no
  // files.
  git(repo, {"mv", "bab2.txt", "bab-dua.txt"});
  hashes.push_back(commit_ago(repo, "ganti nama bab 2", 20min));
  // Changes the mode and no content, which gives a patch without a single hunk.
  fs::permissions(repo / "bab-dua.txt", fs::perms::owner_exec, fs::perm_options::add);
  git(repo, {"add", "bab-dua.txt"});
  hashes.push_back(commit_ago(repo, "bab 2 jadi program", 15min));
  // bytes that are not UTF-8 are hashed as they are, as git hashes them
  hashes.push_back(commit_files(repo, {{"lama.txt", "caf\xE9 lama\n"}}, "catatan lama", 12min));
  const std::string empty = commit_ago(repo, "catatan saja", 10min);

  const auto records = scanned(repo);
  // One more than the list of hashes, for the empty commit that is checked by itself at the end.
  ASSERT_EQ(records.size(), hashes.size() + 1);
  std::vector<std::string> ids;
  for (const auto& hash : hashes) {
    const std::string expected = git_patch_id(repo, hash);
    // Guards the comparison: if git gave no id, an empty one from the scan would match it and hide
    // the failure.
    ASSERT_EQ(expected.size(), 40u) << hash;
    EXPECT_EQ(records.at(hash)["patch_id"], expected) << records.at(hash)["commit_message"];
    ids.push_back(expected);
  }
  // Six different changes have to give six ids. Were renames, mode changes or binary files left
  // out of the hash, some of these would coincide.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(records.at(empty)["patch_id"], "");
}

TEST(GitScan, ARewrittenCommitKeepsItsPatchIdWhileAnotherChangeGetsItsOwn) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  commit_files(repo, {{"skripsi.txt", lines(1, 40)}}, "awal", 60min);
  const std::string sameSecond = "2026-06-29T10:00:00+0700";
  // two "wip" commits in one second: one subject, one author date, two changes
  const std::string wip1 = commit_files(repo, {{"skripsi.txt", lines(1, 19) + "baris dua puluh baru\n" + lines(21, 40)}},
                                        "wip", 50min, sameSecond);
  const std::string wip2 = commit_files(repo, {{"catatan.txt", "daftar pustaka\n"}}, "wip", 50min, sameSecond);

  // the first of them rebased onto a main that moved on above it (its hunk lies lower now), and
  // then amended with another message
  git(repo, {"branch", "fitur", wip1});
  // Takes main back to the commit before both "wip" commits. They stay reachable through hashes
  // and, for the first, through the branch made above.
  git(repo, {"reset", "-q", "--hard", wip1 + "~1"});
  // Two lines added at the top move the changed line from 20 to 22, so the rebased hunk has other
  // line numbers but the same content.
  commit_files(repo, {{"skripsi.txt", "judul\n\n" + lines(1, 40)}}, "tambah judul", 45min);
  git(repo, {"checkout", "-q", "fitur"});
  git(repo, {"rebase", "-q", "main"});
  const std::string rebased = head_hash(repo);
  git(repo, {"commit", "-q", "--amend", "-m", "revisi baris dua puluh"});
  const std::string amended = head_hash(repo);
  // and the second cherry-picked onto it
  git(repo, {"cherry-pick", wip2});
  const std::string picked = head_hash(repo);
  git(repo, {"checkout", "-q", "main"});
  // The branch already contains all of main, so git would simply move main forward; the option
  // forces a real merge commit.
  git(repo, {"merge", "-q", "--no-ff", "-m", "gabung", "fitur"});
  const std::string merge = head_hash(repo);
  // Keeps the original commits reachable under a name. They are not part of main's history, so the
  // first scan does not see them and a second one has to start here.
  git(repo, {"branch", "lama", wip2});

  auto records = scanned(repo);
  // Reads `records` by reference, so after the second scan the same helper looks into the new
  // result.
  const auto patchOf = [&](const std::string& hash) {
    EXPECT_EQ(records.count(hash), 1u) << hash;
    // A missing commit gives "?" in place of an exception, so the remaining comparisons still run
    // and none of them can match by accident.
    return records.count(hash) ? records.at(hash)["patch_id"].get<std::string>() : std::string("?");
  };
  const std::string afterMerge1 = patchOf(amended);
  const std::string afterMerge2 = patchOf(picked);
  EXPECT_EQ(afterMerge1.size(), 40u);
  EXPECT_NE(afterMerge1, afterMerge2);  // two changes: two ids, though subject and date are one
  EXPECT_EQ(patchOf(merge), "");         // a merge shows no change of its own
  git(repo, {"checkout", "-q", "lama"});
  records = scanned(repo);
  EXPECT_EQ(patchOf(wip1), afterMerge1);  // rebased and amended: the same change
  EXPECT_EQ(patchOf(wip2), afterMerge2);  // cherry-picked: the same change
  // The hashes differ, so the equal ids above compare separate commits and not one commit with
  // itself.
  EXPECT_NE(wip1, rebased);
  EXPECT_NE(rebased, amended);
  EXPECT_NE(wip2, picked);
}

TEST(GitScan, PatchesPastTheCapLeaveTheirCommitsWithoutAnId) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  const std::string oldest = commit_files(repo, {{"a.txt", "satu\n"}}, "pertama", 30min);
  // As a patch these 400 lines come to more than 4000 bytes, about twice the cap set below, so the
  // cut falls inside this commit.
  const std::string middle = commit_files(repo, {{"b.txt", lines(1, 400)}}, "kedua, panjang", 20min);
  const std::string newest = commit_files(repo, {{"c.txt", "tiga\n"}}, "ketiga", 10min);
  tavo::GitRunOptions o;
  o.patchLogCap = 2048;  // the newest patch whole, the long one cut short
  // The answer stays a success with all three commits: the cap limits the patch text, not the
  // list.
  const CommandAnswer a = tavo::scan_git_repo_with(repo.string(), 24, o);
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 3u);
  EXPECT_EQ(a.value[0]["commit_hash"], newest);
  EXPECT_EQ(a.value[0]["patch_id"], git_patch_id(repo, newest));
  EXPECT_EQ(a.value[1]["commit_hash"], middle);
  // A patch cut short would hash to a wrong id, so the commit gets none. The oldest, which comes
  // after the cut, gets none either.
  EXPECT_EQ(a.value[1]["patch_id"], "");
  EXPECT_EQ(a.value[2]["commit_hash"], oldest);
  EXPECT_EQ(a.value[2]["patch_id"], "");
  // without the cap the same scan has them all
  const auto all = scanned(repo);
  EXPECT_EQ(all.at(middle)["patch_id"], git_patch_id(repo, middle));
  EXPECT_EQ(all.at(oldest)["patch_id"], git_patch_id(repo, oldest));
}

TEST(GitScan, APatchLogThatFailsLeavesTheCommitsWithoutIds) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  const std::string hash = commit_files(repo, {{"a.txt", "satu\n"}}, "bayar listrik", 10min);
  // a git that refuses to print patches and does everything else
  const fs::path fake = dir.path() / "no-patch-git";
  { std::ofstream(fake) << "#!/bin/sh\nfor a; do [ \"$a\" = -p ] && { echo 'fatal: nope' >&2; exit 128; }; done\nexec git \"$@\"\n"; }
  ::chmod(fake.c_str(), 0755);
  // The script refuses any call with the argument -p and hands the others to the real git, so the
  // list of commits is read as usual and just the patch step fails.
  tavo::GitRunOptions o;
  o.program = fake.string();
  const CommandAnswer a = tavo::scan_git_repo_with(repo.string(), 24, o);
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_EQ(a.value[0]["commit_hash"], hash);
  EXPECT_EQ(a.value[0]["commit_message"], "bayar listrik");
  // Losing the ids does not fail the scan; an empty id is also what a commit without a change has,
  // so callers cannot tell the two apart.
  EXPECT_EQ(a.value[0]["patch_id"], "");
}

// Patches as git never prints them too (hunk headers that do not read, counts that do not add up):
// read as `git patch-id --stable` reads them.
TEST(GitPatchId, ReadsPatchesAsGitPatchIdDoes) {
  const std::string h1(40, 'a'), h2(40, 'b'), h3(40, 'c'), h4(40, '1');
  // A count left out of a hunk header stands for one, and "-10,3 +10,2" fits its body: three old
  // lines, two of them kept. The second commit has a header with no number and one that promises
  // two old lines but brings one. The third has no patch at all, and the last header lacks its
  // closing signs.
  const std::string log =
      "commit " + h1 + "\n" +
      "diff --git a/x b/x\nindex 1111111..2222222 100644\n--- a/x\n+++ b/x\n"
      "@@ -1 +1 @@\n-satu\n+dua\n"
      "@@ -10,3 +10,2 @@ konteks\n ini\n-itu\n  tetap \t\n"
      "diff --git a/y b/y\nold mode 100644\nnew mode 100755\n"
      "diff --git a/z b/z\nindex 3333333..4444444\nBinary files a/z and b/z differ\n"
      "diff --git a/v b/v\nnew file mode 100644\nindex 0000000..5555555\n--- /dev/null\n+++ b/v\n@@ -0,0 +1,2 @@\n+a\n+b\n"
      "\n"
      "commit " + h2 + "\n" +
      "diff --git a/w b/w\n--- a/w\n+++ b/w\n@@ -x +1 @@\n+baru\n"
      "@@ -2,2 +5 @@\n-lama\n+baru\n\\ No newline at end of file\n"
      "diff --git a/u b/u\n--- a/u\n+++ b/u\n@@ -1,1 +1,1 @@\n-u\n+U\nsisa yang bukan patch\n"
      "commit " + h3 + "\n" +
      "commit " + h4 + "\n" +
      "diff --git a/t b/t\n--- a/t\n+++ b/t\n@@ -3,1 +3,1\n-t\n+T\n";
  TempDir dir;
  tavo::testing::write_file(dir.path() / "log.txt", log);
  // git reads the very same text from a file, so both sides work on identical bytes, odd blanks at
  // line ends included.
  tavo::platform::ProcessOptions o;
  const auto shell = tavo::platform::shell_invocation("git patch-id --stable < '" + (dir.path() / "log.txt").string() + "'");
  o.program = shell.program;
  o.args = shell.args;
  const auto r = tavo::platform::run_process(o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::pair<std::string, std::string>> expected;
  std::istringstream lines(r.out);
  // git prints the id before the hash; the pairs are turned round to match the order
  // stable_patch_ids returns.
  for (std::string id, hash; lines >> id >> hash;) expected.emplace_back(hash, id);
  ASSERT_EQ(expected.size(), 3u) << r.out;  // the commit without a change has none
  // Compared as lists, so the ids must also come in the order in which the commits stand in the
  // log.
  EXPECT_EQ(tavo::stable_patch_ids(log), expected);
}

TEST(GitScan, ThePatchesRunNoDiffProgramTheRepositoryNames) {
  // A repository whose attributes give every file a diff driver with a command and a text
  // conversion of its own: a plain `git log -p` runs the conversion.
  TempDir dir;
  const fs::path repo = new_repo(dir);
  const fs::path marker = dir.path() / "ran";
  const fs::path program = marking_program(dir);
  // Sets both ways a diff driver can name a program: one that replaces the diff and one that
  // converts a file to text first.
  set_config(repo, {{"diff.evil.command", program.string()}, {"diff.evil.textconv", program.string()}});
  // The attributes file is committed together with the text file and, through its pattern, covers
  // itself as well.
  const std::string hash = commit_files(repo, {{".gitattributes", "* diff=evil\n"}, {"a.txt", "satu\n"}}, "isi", 5min);
  git(repo, {"log", "-p", "-1"});
  ASSERT_TRUE(fs::exists(marker)) << "this git runs no diff program for a log; the test shows nothing";
  // The control run has left its mark; removing it makes the last check speak for the scan alone.
  fs::remove(marker);

  const auto records = scanned(repo);
  ASSERT_EQ(records.count(hash), 1u);
  // A full id shows that the patch was really produced. Without this check a scan that skipped
  // patches altogether would pass too.
  EXPECT_EQ(records.at(hash)["patch_id"].get<std::string>().size(), 40u);
  EXPECT_FALSE(fs::exists(marker)) << tavo::testing::read_file(marker);
}
