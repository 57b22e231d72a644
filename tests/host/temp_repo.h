// Test helpers: a temporary folder removed with everything in it, whole files read and written,
// and git run for a test's own set-up (fixed identity, no system configuration).
#pragma once

#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavo::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tavo-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path_ = std::filesystem::canonical(::mkdtemp(tmpl.data()));
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Runs git in `dir`, expecting success; gives its standard output. The dates, when given, are the
// committer's and the author's.
inline std::string git(const std::filesystem::path& dir, std::vector<std::string> args,
                       const std::string& committerDate = {}, const std::string& authorDate = {}) {
  tavo::platform::ProcessOptions o;
  o.program = "git";
  o.args = {"-C", dir.string()};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.envAdd = {{"GIT_AUTHOR_NAME", "Tes"}, {"GIT_AUTHOR_EMAIL", "tes@example.invalid"},
              {"GIT_COMMITTER_NAME", "Tes"}, {"GIT_COMMITTER_EMAIL", "tes@example.invalid"},
              {"GIT_CONFIG_NOSYSTEM", "1"}};
  if (!committerDate.empty()) o.envAdd.emplace_back("GIT_COMMITTER_DATE", committerDate);
  if (!authorDate.empty()) o.envAdd.emplace_back("GIT_AUTHOR_DATE", authorDate);
  const auto r = tavo::platform::run_process(o);
  EXPECT_TRUE(r.started());
  EXPECT_EQ(r.exitCode, 0) << "git failed: " << r.err;
  return r.out;
}

// A new repository with the branch main in `dir`/`name`.
inline std::filesystem::path new_repo(const TempDir& dir, const std::string& name = "repo") {
  const std::filesystem::path repo = dir.path() / name;
  std::filesystem::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  return repo;
}

}  // namespace tavo::testing
