#include "commands/git_scan.h"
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
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavo::CommandAnswer;
using tavo::testing::git;
using tavo::testing::new_repo;
using tavo::testing::TempDir;

namespace {

// A commit whose committer date lies `ago` in the past.
std::string commit_ago(const fs::path& repo, const std::string& message, std::chrono::minutes ago,
                       const std::string& authorDate = {}) {
  const long long when = static_cast<long long>(std::time(nullptr)) - ago.count() * 60;
  const std::string date = std::to_string(when) + " +0700";
  git(repo, {"commit", "--allow-empty", "-q", "-m", message}, date, authorDate.empty() ? date : authorDate);
  std::string hash = git(repo, {"rev-parse", "HEAD"});
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  return hash;
}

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
  EXPECT_EQ(c.size(), 5u);
  // As the page receives it: the members in the record's order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"repo_path", "branch", "commit_hash", "commit_message", "author_date"}));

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
  const fs::path program = dir.path() / "program.sh";
  tavo::testing::write_file(program, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  const std::string now = std::to_string(std::time(nullptr));
  tavo::testing::write_file(dir.path() / "commit",
                            "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                            "author Tes <tes@example.invalid> " + now + " +0700\n"
                            "committer Tes <tes@example.invalid> " + now + " +0700\n"
                            "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP SIGNATURE-----\n"
                            "\nsigned commit\n");
  std::string hash = git(repo, {"hash-object", "-t", "commit", "-w", (dir.path() / "commit").string()});
  hash.pop_back();
  git(repo, {"update-ref", "refs/heads/main", hash});
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"log.showSignature", "true"}, {"gpg.program", program.string()}, {"core.fsmonitor", program.string()},
           {"core.hooksPath", dir.path().string()}}) {
    git(repo, {"config", key, value});
  }
  fs::copy_file(program, dir.path() / "post-index-change");

  git(repo, {"log", "-1", "--pretty=format:%s"});
  ASSERT_TRUE(fs::exists(marker)) << "this git runs no signature program for a log; the test shows nothing";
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
  const std::string hash = commit_ago(repo, "bayar\tlistrik\t bulan ini", 5min);
  git(repo, {"checkout", "-q", "--detach"});
  const CommandAnswer a = tavo::scan_git_repo(repo.string(), 24);
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 2u);
  EXPECT_EQ(a.value[0]["branch"], "(detached)");
  EXPECT_EQ(a.value[0]["commit_hash"], hash);
  EXPECT_EQ(a.value[0]["commit_message"], "bayar\tlistrik\t bulan ini");
}

TEST(GitScan, OutputBytesThatAreNotUtf8BecomeReplacementCharacters) {
  // git itself re-encodes odd commit messages, so a stand-in prints the raw bytes.
  TempDir dir;
  const fs::path fake = dir.path() / "latin-git";
  { std::ofstream(fake) << "#!/bin/sh\nprintf 'caf\\351 latin\\n'\nprintf 'sal\\351h' >&2\nfor a; do last=$a; done\n[ \"$last\" = ok ]\n"; }
  ::chmod(fake.c_str(), 0755);
  tavo::GitRunOptions o;
  o.program = fake.string();
  const auto out = tavo::run_git(dir.path().string(), {"ok"}, o);
  EXPECT_TRUE(out.ok);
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
  const CommandAnswer a = tavo::scan_git_repo((repo / "src" / ".." / "src" / "deep").string(), 24);
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_EQ(a.value[0]["repo_path"], (repo / "src" / "deep").string());
}

TEST(GitScan, PathErrorsNameThePathAsGiven) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  { std::ofstream(repo / "catatan.txt") << "x"; }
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
  EXPECT_EQ(error_text(tavo::scan_git_repo((repo / ".git" / ".").string(), 24)),
            "bukan repo git: " + (repo / ".git").string());
}

TEST(GitScan, FolderOutsideAnyRepositoryGivesGitsOwnMessage) {
  TempDir dir;
  fs::create_directories(dir.path() / "biasa");
  const std::string text = error_text(tavo::scan_git_repo((dir.path() / "biasa").string(), 24));
  EXPECT_EQ(text.rfind("fatal: not a git repository", 0), 0u) << text;
  EXPECT_EQ(text.back() != '\n', true);
}

TEST(GitScan, EmptyRepositoryFailsOnTheLogWithGitsMessage) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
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
  EXPECT_EQ(error_text(tavo::scan_git_repo_with(repo.string(), 24, hanging)), tavo::git_timeout_text(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(tavo::git_timeout_text(15000ms), "git nggak selesai dalam 15 detik, prosesnya dihentikan.");
}

TEST(GitScan, RunGitGivesUntrimmedOutputOrTrimmedError) {
  TempDir dir;
  const fs::path repo = new_repo(dir);
  const auto ok = tavo::run_git(repo.string(), {"rev-parse", "--is-inside-work-tree"});
  EXPECT_TRUE(ok.ok);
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
    c.answer = [&got](CommandAnswer a) { got = std::move(a); };
    EXPECT_TRUE(tavo::dispatch_command(std::move(c)));
    EXPECT_TRUE(got.has_value());
    return got.value_or(CommandAnswer::failure("no answer"));
  };
  const nlohmann::json path = repo.string();
  const CommandAnswer ok = call(R"({"path": )" + path.dump() + R"(, "sinceHours": 0, "extra": true})");
  ASSERT_TRUE(ok.ok) << ok.value.dump();
  ASSERT_EQ(ok.value.size(), 1u);
  EXPECT_EQ(ok.value[0]["commit_hash"], hash);
  EXPECT_EQ(ok.value[0].dump().rfind(R"({"repo_path":)", 0), 0u) << ok.value.dump();
  EXPECT_EQ(error_text(call(R"({"path": )" + path.dump() + R"(, "sinceHours": 24.5})")),
            "invalid args `sinceHours` for command `scan_git_repo`: invalid type: floating point `24.5`, expected u32");
  EXPECT_EQ(error_text(call(R"({"path": "/tavo/tidak/ada", "sinceHours": 24})")), "path nggak ketemu: /tavo/tidak/ada");
}
