/*
 * Runs the workspace file commands for reading, writing, deleting and listing against a real
 * temporary tree and then checks the disk itself. A command gets the workspace folder and a path
 * relative to it, and answers either a value or an error text that the tests compare word for
 * word, so rewording a message breaks them. The fixture builds the tree anew for each test, with
 * links that lead in and out of the workspace and a FIFO that could block a careless open. One
 * test goes below the commands to the platform functions, to cover what happens when a link
 * appears after the path was checked.
 */
#include "commands/command_bodies.h"
#include "platform/workspace_fs.h"

#include "temp_repo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavo::CommandAnswer;
using tavo::testing::read_file;
using tavo::testing::TempDir;
using tavo::testing::write_file;

namespace {


// The check is not fatal, so a command that wrongly succeeds still gives a string and the caller's
// comparison fails too. The dump is cut to 200 characters because an answer can hold megabytes of
// file text. A value that is no string gives a marker instead of a throwing conversion.
std::string error_of(const CommandAnswer& a) {
  EXPECT_FALSE(a.ok) << a.value.dump().substr(0, 200);
  return a.value.is_string() ? a.value.get<std::string>() : std::string("<not a string>");
}

const std::string kOutside = "Di luar folder workspace — ditolak.";
// Also the answer for a single leading slash and for a drive letter without a slash, such as
// "C:b.txt"; the case table in the read test shows where this text ends and kAbsolute begins.
const std::string kClimbs = "Path nggak boleh keluar dari workspace (pakai '..').";
const std::string kAbsolute = "Path harus relatif ke folder workspace.";

// A workspace beside a folder outside it, with links in both directions:
//   ws/b.txt, ws/a/b.txt, ws/empty/, ws/fifo
//   ws/in-link -> ws/b.txt            ws/out-link -> outside/secret.txt
//   ws/out-dir -> outside/            ws/dangling-out -> outside/missing.txt
//   ws/dangling-in -> ws/missing.txt  ws/dangling-dir -> outside/missing-dir
class Workspace : public ::testing::Test {
 protected:
  // The folders come first because the files need them. Making a link does not look at its target,
  // so the dangling ones succeed.
  void SetUp() override {
    fs::create_directories(ws / "a");
    fs::create_directories(ws / "empty");
    fs::create_directories(outside);
    write_file(ws / "b.txt", "top");
    write_file(ws / "a" / "b.txt", "inner");
    write_file(outside / "secret.txt", "secret");
    fs::create_symlink(ws / "b.txt", ws / "in-link");
    fs::create_symlink(outside / "secret.txt", ws / "out-link");
    fs::create_directory_symlink(outside, ws / "out-dir");
    fs::create_symlink(outside / "missing.txt", ws / "dangling-out");
    // A relative target is resolved from the folder that holds the link, so this one means
    // ws/missing.txt.
    fs::create_symlink("missing.txt", ws / "dangling-in");
    fs::create_directory_symlink(outside / "missing-dir", ws / "dangling-dir");
    ASSERT_EQ(::mkfifo((ws / "fifo").c_str(), 0600), 0);
  }

  // Runs a command that must not block on the FIFO: a reader or writer that waits for the other
  // end is released by opening it, and the test fails.
  CommandAnswer without_blocking(std::function<CommandAnswer()> run) {
    // The future of std::async waits for its task when destroyed, so giving up after the timeout
    // would hang here as well. A blocked command has to be released before this function can
    // return.
    auto fut = std::async(std::launch::async, std::move(run));
    if (fut.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "the command blocked on the FIFO";
      // The reading end must be opened first: without blocking it opens even when there is no
      // writer, while a non-blocking open for writing fails with ENXIO when there is no reader.
      // The pair therefore releases a command stuck opening either end.
      const int r = ::open((ws / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
      const int w = ::open((ws / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      // Both ends stay open until the command has finished; closing them earlier could take the
      // other end away again.
      auto answer = fut.get();
      if (r >= 0) ::close(r);
      if (w >= 0) ::close(w);
      return answer;
    }
    return fut.get();
  }

  std::string base() const { return ws.string(); }

  // Must stay above ws and outside: members are initialised in the order of declaration, and both
  // paths are built from dir.path().
  TempDir dir{"tavo-ws"};
  fs::path ws = dir.path() / "ws";
  fs::path outside = dir.path() / "outside";
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Containment

TEST_F(Workspace, WorkspaceFolderMustBeSetExistAndBeAFolder) {
  // A folder name of blanks counts as not set, not as a folder that is missing.
  for (const char* blank : {"", "  "}) {
    EXPECT_EQ(error_of(tavo::fs_list(blank, std::nullopt)), "Folder workspace belum diset (Settings → Skill & Izin).");
  }
  EXPECT_EQ(error_of(tavo::fs_read((dir.path() / "nope").string(), "b.txt", std::nullopt)), "Folder workspace nggak ketemu.");
  EXPECT_EQ(error_of(tavo::fs_write((ws / "b.txt").string(), "x", "x", std::nullopt)), "Workspace bukan folder.");
  // A workspace reached through a link is the folder it leads to.
  fs::create_directory_symlink(ws, dir.path() / "ws-link");
  const CommandAnswer viaLink = tavo::fs_read((dir.path() / "ws-link").string(), "a/b.txt", std::nullopt);
  ASSERT_TRUE(viaLink.ok) << viaLink.value.dump();
  EXPECT_EQ(viaLink.value, "inner");
}

// Each row sets either text or error. A row with neither would dereference an empty optional in
// the loop below.
TEST_F(Workspace, ReadFollowsOnlyPathsThatStayInside) {
  struct Case {
    std::string rel;
    std::optional<std::string> text;   // the file's text when it is read
    std::optional<std::string> error;  // the refusal otherwise
  };
  // A backslash separates folders like a slash, so "a\b.txt" reads ws/a/b.txt. "a/../b.txt" is
  // refused although it would end at ws/b.txt: the ".." itself is what counts. A dangling link is
  // judged by where it points, so dangling-out is outside while dangling-in is merely not found.
  const std::vector<Case> cases{
      {"a/./b.txt", "inner", {}},
      {"a\\b.txt", "inner", {}},
      {"./a//b.txt", "inner", {}},
      {"in-link", "top", {}},
      {"a/../b.txt", {}, kClimbs},
      {"..", {}, kClimbs},
      {"/b.txt", {}, kClimbs},
      {"\\b.txt", {}, kClimbs},
      {"C:b.txt", {}, kClimbs},
      {"C:\\x\\b.txt", {}, kAbsolute},
      {"c:/x/b.txt", {}, kAbsolute},
      {"\\\\server\\share\\b.txt", {}, kAbsolute},
      {"//server/share/b.txt", {}, kAbsolute},
      {"", {}, "Path file kosong."},
      {" \t", {}, "Path file kosong."},
      {"missing.txt", {}, "File nggak ketemu."},
      {"out-link", {}, kOutside},
      {"out-dir/secret.txt", {}, kOutside},
      {"dangling-out", {}, kOutside},
      {"dangling-in", {}, "File nggak ketemu."},
      {"a", {}, "Itu bukan file."},
      {".", {}, "Itu bukan file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const CommandAnswer a = tavo::fs_read(base(), c.rel, std::nullopt);
    if (c.text) {
      ASSERT_TRUE(a.ok) << a.value.dump();
      EXPECT_EQ(a.value, *c.text);
    } else {
      EXPECT_EQ(error_of(a), *c.error);
    }
  }
}

TEST_F(Workspace, AFifoIsNoFileAndNeverBlocks) {
  EXPECT_EQ(error_of(without_blocking([&] { return tavo::fs_read(base(), "fifo", std::nullopt); })), "Itu bukan file.");
  // Replacing and appending are both tried, since a plain open for writing waits until the FIFO
  // has a reader.
  for (bool append : {false, true}) {
    EXPECT_EQ(error_of(without_blocking([&] { return tavo::fs_write(base(), "fifo", "x", append); })), "Itu bukan file.");
  }
  // The FIFO must still be one; a write that renamed a new file over it would have left a regular
  // file here.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(ws / "fifo")));
}

TEST_F(Workspace, WritesNeverReachOutsideThroughLinks) {
  struct Case {
    std::string rel;
    std::string error;
  };
  // The rows with "new" and the dangling folder matter because a write makes missing parent
  // folders, which must not happen behind a link. "." is refused as outside here, whereas reading
  // it answers that it is no file.
  const std::vector<Case> cases{
      {"out-link", kOutside},
      {"out-dir/new.txt", kOutside},
      {"out-dir/new/x.txt", kOutside},
      {"dangling-out", kOutside},
      {"dangling-dir/x.txt", kOutside},
      {"dangling-dir/new/x.txt", kOutside},
      {"dangling-in", "Itu bukan file."},
      {"a", "Itu bukan file."},
      {"../x.txt", kClimbs},
      {"C:\\x.txt", kAbsolute},
      {".", kOutside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    for (bool append : {false, true}) {
      EXPECT_EQ(error_of(tavo::fs_write(base(), c.rel, "pwned", append)), c.error);
    }
  }
  // Nothing was made or changed outside, and no link was replaced.
  std::vector<std::string> outsideNow;
  // The iterator does not follow links to folders, so what lies behind ws/out-dir is not visited a
  // second time under ws.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    // The slash in the prefix drops what is inside ws but keeps the entry "ws" itself, which is
    // why it appears in the expected list.
    if (!e.path().string().starts_with(ws.string() + "/")) outsideNow.push_back(e.path().lexically_relative(dir.path()).string());
  }
  // Directory order is unspecified, so the names are sorted before the comparison.
  std::sort(outsideNow.begin(), outsideNow.end());
  EXPECT_EQ(outsideNow, (std::vector<std::string>{"outside", "outside/secret.txt", "ws"}));
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(ws / "missing.txt"));
  EXPECT_TRUE(fs::is_symlink(ws / "dangling-in"));
  EXPECT_TRUE(fs::is_symlink(ws / "out-link"));
}

// A replace that renamed a new file onto in-link would turn the link into a regular file and leave
// b.txt at "top"; both checks below would catch that.
TEST_F(Workspace, WriteThroughALinkInsideGoesToItsTarget) {
  const CommandAnswer a = tavo::fs_write(base(), "in-link", "new top", std::nullopt);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(read_file(ws / "b.txt"), "new top");
  EXPECT_TRUE(fs::is_symlink(ws / "in-link"));
}

TEST_F(Workspace, LinkedStepsAreNeverFollowedBelowTheCheckedFolder) {
  // What an operation meets when a folder on its way, or the entry itself, was replaced by a link
  // after the check.
  using tavo::platform::PathBelow;
  // The two shapes a swapped link can take: a folder on the way, and the last entry itself.
  for (const PathBelow& p : {PathBelow{ws, {"out-dir", "secret.txt"}}, PathBelow{ws, {"out-link"}}}) {
    SCOPED_TRACE(p.parts.back());
    std::string bytes;
    // A true result means failure for these platform functions, the opposite of the ok flag of a
    // command. The buffer must stay empty as well.
    EXPECT_TRUE(tavo::platform::read_regular_file(p, 100, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(tavo::platform::read_whole_regular_file(p, 100, bytes));
    EXPECT_TRUE(bytes.empty());
  }
  EXPECT_TRUE(tavo::platform::write_regular_file(PathBelow{ws, {"out-dir", "new.txt"}}, "x", false));
  for (bool append : {false, true}) {
    // Replacing is refused too, although a rename over the link would leave the outside file
    // alone.
    EXPECT_TRUE(tavo::platform::write_regular_file(PathBelow{ws, {"out-link"}}, "x", append));
  }
  EXPECT_TRUE(fs::is_symlink(ws / "out-link"));
  EXPECT_TRUE(tavo::platform::make_folders(PathBelow{ws, {"out-dir", "made"}}));
  std::vector<tavo::platform::FsListEntry> entries;
  EXPECT_TRUE(tavo::platform::list_folder(PathBelow{ws, {"out-dir"}}, entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

TEST_F(Workspace, ReadLimitDefaultsToTwoMebibytesAndStopsAtFive) {
  // One mebibyte above the hard cap, so a read without a cap would show as 6,291,456 bytes.
  std::string big(6 * 1024 * 1024, 'x');
  big[0] = 'S';
  write_file(ws / "big.txt", big);
  // No limit gives 2 * 1024 * 1024 = 2,097,152 bytes, and a larger wish is cut to 5 * 1024 * 1024
  // = 5,242,880. UINT64_MAX would expose arithmetic on the limit that wraps around. Zero means no
  // bytes, not the default.
  const std::vector<std::pair<std::optional<uint64_t>, size_t>> cases{
      {std::nullopt, 2'097'152}, {10'000'000, 5'242'880}, {UINT64_MAX, 5'242'880}, {100, 100}, {0, 0}};
  for (const auto& [maxBytes, expected] : cases) {
    const CommandAnswer a = tavo::fs_read(base(), "big.txt", maxBytes);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value.get<std::string>().size(), expected);
  }
  // The literal is split because a hex escape takes every hex digit after it, so "\xFFb" would be
  // read as one escape. The stray FF becomes one U+FFFD, and the cut-off sequence E2 82 becomes
  // one as well, not one per byte.
  write_file(ws / "bad.txt", "a\xFF" "b\xE2\x82");
  EXPECT_EQ(tavo::fs_read(base(), "bad.txt", std::nullopt).value, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST_F(Workspace, WriteMakesMissingFoldersAndAnswersTheByteCount) {
  const CommandAnswer a = tavo::fs_write(base(), "new/deeper/c.txt", "héllo", std::nullopt);
  ASSERT_TRUE(a.ok) << a.value.dump();
  // Bytes are counted, not characters: "é" takes two in UTF-8, so "héllo" makes 6.
  EXPECT_EQ(a.value, 6);
  EXPECT_EQ(read_file(ws / "new" / "deeper" / "c.txt"), "héllo");

  const CommandAnswer added = tavo::fs_write(base(), "new/deeper/c.txt", " lagi", true);
  ASSERT_TRUE(added.ok);
  // Appending answers the bytes added, 5 for " lagi", not the new size of 11.
  EXPECT_EQ(added.value, 5);
  EXPECT_EQ(read_file(ws / "new" / "deeper" / "c.txt"), "héllo lagi");

  // Appending nothing to a missing file still creates it.
  const CommandAnswer fresh = tavo::fs_write(base(), "appended.txt", "", true);
  ASSERT_TRUE(fresh.ok);
  EXPECT_EQ(fresh.value, 0);
  EXPECT_TRUE(fs::is_regular_file(ws / "appended.txt"));
}

TEST_F(Workspace, WriteLimitIsTwoMebibytesCheckedBeforeAnythingIsTouched) {
  // Exactly at the limit is allowed; one byte more is refused below. The missing "over" folder
  // then proves that the size is checked before parent folders are made.
  const CommandAnswer atLimit = tavo::fs_write(base(), "limit/at.txt", std::string(2'097'152, 'a'), std::nullopt);
  ASSERT_TRUE(atLimit.ok);
  EXPECT_EQ(atLimit.value, 2'097'152);
  EXPECT_EQ(error_of(tavo::fs_write(base(), "over/x.txt", std::string(2'097'153, 'a'), std::nullopt)),
            "Konten terlalu besar untuk sekali tulis (maks 2 MB).");
  EXPECT_FALSE(fs::exists(ws / "over"));
}

TEST_F(Workspace, AFailedReplaceKeepsTheOldContent) {
  write_file(ws / "keep.txt", "old content");
  fs::permissions(ws / "keep.txt", fs::perms(0640));
  // Writes past 1000 bytes fail (also for root), as on a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  // The limit holds for the whole process, so the old value is kept and put back before anything
  // else writes.
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  // Only the soft limit is lowered, since an ordinary process may not raise its hard limit again.
  // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 5000 bytes cross the limit of 1000 partway. The answer is stored and checked only after the
  // limit is restored.
  const CommandAnswer failed = tavo::fs_write(base(), "keep.txt", std::string(5000, 'n'), std::nullopt);
  ::setrlimit(RLIMIT_FSIZE, &before);

  // Only the start is compared, because the rest is the reason for the failure; rfind from
  // position 0 tests for a prefix.
  EXPECT_EQ(error_of(failed).rfind("Gagal nulis file: ", 0), 0u) << error_of(failed);
  EXPECT_EQ(read_file(ws / "keep.txt"), "old content");
  // Finds a half-written replacement file that stayed in the folder, recognised by ".tavo-" in its
  // name.
  for (const auto& e : fs::directory_iterator(ws)) {
    EXPECT_EQ(e.path().filename().string().find(".tavo-"), std::string::npos) << "left behind: " << e.path();
  }

  // A replace that succeeds keeps the file's permissions.
  ASSERT_TRUE(tavo::fs_write(base(), "keep.txt", "new content", std::nullopt).ok);
  EXPECT_EQ(read_file(ws / "keep.txt"), "new content");
  EXPECT_EQ(fs::status(ws / "keep.txt").permissions(), fs::perms(0640));
}

TEST_F(Workspace, ANameNearTheLengthLimitIsWrittenAndReplaced) {
  // 250 bytes: the replacement file beside it must still have a name the system takes.
  std::string name;
  // 120 times two bytes plus the ten digits gives 250. With the usual limit of 255 bytes per name,
  // only five are left for anything added to it.
  for (int i = 0; i < 120; ++i) name += "\xC3\xA9";
  name += "0123456789";
  ASSERT_EQ(name.size(), 250u);
  // The first round creates the file, the second replaces it.
  for (const char* content : {"first", "second"}) {
    const CommandAnswer a = tavo::fs_write(base(), "a/" + name, content, std::nullopt);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(read_file(ws / "a" / name), content);
  }
  // The two entries are b.txt from the fixture and the new file.
  EXPECT_EQ(std::distance(fs::directory_iterator(ws / "a"), fs::directory_iterator()), 2) << "nothing left behind";
}

TEST_F(Workspace, ANameTooLongForTheSystemIsAFailedWrite) {
  // One byte over the usual limit of 255.
  const std::string name(256, 'n');
  struct Case {
    bool append;
    std::string text;
  };
  // The prefix shows which step failed: an append fails on opening the file, a replace while
  // writing.
  for (const Case& c : {Case{false, "Gagal nulis file: File name too long"}, Case{true, "Gagal buka file: File name too long"}}) {
    SCOPED_TRACE(c.append ? "append" : "replace");
    EXPECT_EQ(error_of(tavo::fs_write(base(), "a/" + name, "x", c.append)), c.text);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(ws / "a"), fs::directory_iterator()), 1) << "nothing left behind";
}

TEST_F(Workspace, AReadOnlyFileIsNotReplaced) {
  // Root may write anything: the write runs in a child process as an ordinary user.
  fs::permissions(dir.path(), fs::perms(0755));
  // Everyone may write in the folder, so only the file's own mode can forbid the write. A rename
  // needs rights on the folder alone and would replace a read-only file without complaint.
  fs::permissions(ws, fs::perms(0777));
  write_file(ws / "ro.txt", "keep me");
  fs::permissions(ws / "ro.txt", fs::perms(0444));
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Giving up root cannot be undone, so it happens in a child. The child leaves through _exit,
  // which skips the destructors and exit handlers it shares with the test process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    // The group is changed first, because after setuid the process no longer has the right to do
    // so. Exit code 2 makes the status check below fail if either change is refused.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const CommandAnswer a = tavo::fs_write(ws.string(), "ro.txt", "replaced", std::nullopt);
    // A failed check in the child would not reach the parent's test result, so the answer travels
    // as text through the pipe.
    const std::string text = a.ok ? "<written>" : a.value.get<std::string>();
    (void)!::write(pipeFds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char block[512];
  // The loop ends when read returns 0, which needs every writing end closed, including the
  // parent's own copy closed just above.
  for (ssize_t n; (n = ::read(pipeFds[0], block, sizeof block)) > 0;) text.append(block, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "Gagal nulis file: Permission denied");
  EXPECT_EQ(read_file(ws / "ro.txt"), "keep me");
}

// ---------------------------------------------------------------------------------------------
// Deleting

TEST_F(Workspace, DeleteRemovesFilesAndEmptyFoldersOnly) {
  // "." and "./" name the workspace itself and get their own refusal; an empty path is treated as
  // a missing argument instead.
  EXPECT_EQ(error_of(tavo::fs_delete(base(), ".")), "Nggak boleh hapus folder workspace-nya sendiri.");
  EXPECT_EQ(error_of(tavo::fs_delete(base(), "./")), "Nggak boleh hapus folder workspace-nya sendiri.");
  EXPECT_EQ(error_of(tavo::fs_delete(base(), "")), "Path file kosong.");
  EXPECT_EQ(error_of(tavo::fs_delete(base(), "../outside")), kClimbs);
  EXPECT_EQ(error_of(tavo::fs_delete(base(), "missing.txt")), "File nggak ketemu.");
  EXPECT_EQ(error_of(tavo::fs_delete(base(), "nodir/x.txt")), "File nggak ketemu.");
  // A link on the way to the entry is refused, while a link that is the entry itself may be
  // deleted, as the next test shows.
  EXPECT_EQ(error_of(tavo::fs_delete(base(), "out-dir/secret.txt")), kOutside);

  const std::string notEmpty = error_of(tavo::fs_delete(base(), "a"));
  EXPECT_EQ(notEmpty.rfind("Gagal hapus folder (harus kosong): ", 0), 0u) << notEmpty;
  EXPECT_TRUE(fs::exists(ws / "a" / "b.txt"));

  for (const char* rel : {"empty", "a/b.txt", "b.txt"}) {
    SCOPED_TRACE(rel);
    const CommandAnswer a = tavo::fs_delete(base(), rel);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_TRUE(a.value.is_null());
    // symlink_status looks at the entry itself; a plain exists follows links and would call a
    // remaining dangling link gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ws / rel)));
  }
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
}

TEST_F(Workspace, DeletingALinkRemovesTheLinkNeverItsTarget) {
  // Covers links to a file, to a folder and to nothing outside, and one to a file inside.
  for (const char* rel : {"out-link", "out-dir", "dangling-out", "in-link"}) {
    SCOPED_TRACE(rel);
    const CommandAnswer a = tavo::fs_delete(base(), rel);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_FALSE(fs::exists(fs::symlink_status(ws / rel)));
  }
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  EXPECT_TRUE(fs::is_directory(outside));
  EXPECT_EQ(read_file(ws / "b.txt"), "top");
}

// ---------------------------------------------------------------------------------------------
// Listing

TEST_F(Workspace, ListPutsFoldersFirstThenNamesLowerCased) {
  // A folder of its own, so that the links and the FIFO of the fixture do not show up in the
  // expected list.
  TempDir other{"tavo-ws-list"};
  const fs::path w = other.path();
  write_file(w / "b", "12");
  fs::create_directory(w / "A");
  write_file(w / "a.txt", "1");
  fs::create_directory(w / "B");
  write_file(w / "\xC3\x89z", "");   // "Éz": lower-cased it sorts after "éa"
  write_file(w / "\xC3\xA9" "a", "");
  fs::create_directory_symlink(w / "A", w / "link-to-A");

  const CommandAnswer a = tavo::fs_list(w.string(), std::nullopt);
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::vector<std::string> names;
  for (const auto& e : a.value) names.push_back(e["name"]);
  // The last two show that names are lower-cased beyond ASCII. By raw bytes C3 89 sorts before C3
  // A9 and "Éz" would come first; lower-cased both begin with C3 A9, and then "a" comes before
  // "z".
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "a.txt", "b", "link-to-A", "\xC3\xA9" "a", "\xC3\x89z"}));
  const auto& first = a.value[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  // The order of the keys is part of the answer; sorted keys would put isDir before name.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "isDir", "size"}));
  EXPECT_EQ(first["isDir"], true);
  EXPECT_EQ(a.value[3]["size"], 2);
  EXPECT_EQ(a.value[4]["isDir"], false) << "a link to a folder is no folder";

  const CommandAnswer empty = tavo::fs_list(w.string(), "A");
  ASSERT_TRUE(empty.ok);
  // An empty folder gives an empty array, not null.
  EXPECT_TRUE(empty.value.is_array() && empty.value.empty());
}

TEST_F(Workspace, ListingAFolderWhoseEntriesComeAndGoNeverFails) {
  // Files are made and removed all the while; an entry removed after the listing named it is no
  // longer part of the folder. Two files stay put and are always listed.
  fs::create_directories(ws / "busy");
  write_file(ws / "busy" / "keep-1.txt", "1");
  write_file(ws / "busy" / "keep-2.txt", "22");
  std::atomic<bool> stop{false};
  // Step 40, for example, makes tmp-40 and removes tmp-8, made 32 steps before. In the first 32
  // steps there is nothing to remove yet, which the error code form of remove lets pass.
  std::thread churn([&] {
    // About 32 short-lived files at any time: one made and one removed at each step.
    for (long i = 0; !stop; ++i) {
      std::error_code ec;
      write_file(ws / "busy" / ("tmp-" + std::to_string(i % 64)), "x");
      fs::remove(ws / "busy" / ("tmp-" + std::to_string((i + 32) % 64)), ec);
    }
  });
  // Failures are counted and only the first text is kept, so a broken listing does not print up to
  // 1000 messages.
  int failed = 0;
  std::string firstFailure;
  for (int i = 0; i < 1000; ++i) {
    const CommandAnswer a = tavo::fs_list(base(), "busy");
    if (!a.ok) {
      if (failed++ == 0) firstFailure = a.value.dump();
      continue;
    }
    int kept = 0;
    for (const auto& e : a.value) kept += e["name"].get<std::string>().rfind("keep-", 0) == 0;
    // Must not become an ASSERT: leaving the test here would destroy a thread that is not joined,
    // which ends the whole program.
    EXPECT_EQ(kept, 2);
  }
  stop = true;
  churn.join();
  EXPECT_EQ(failed, 0) << firstFailure;
}

TEST_F(Workspace, ListRefusesWhatIsNoFolderInside) {
  EXPECT_EQ(error_of(tavo::fs_list(base(), "out-dir")), kOutside);
  EXPECT_EQ(error_of(tavo::fs_list(base(), "missing")), "Folder nggak ketemu.");
  EXPECT_EQ(error_of(tavo::fs_list(base(), "../outside")), kClimbs);
  // A file inside the workspace passes the containment check and fails only when it is opened as a
  // folder, hence the system's reason in the text.
  EXPECT_EQ(error_of(tavo::fs_list(base(), "b.txt")), "Gagal baca folder: Not a directory");
  const CommandAnswer inner = tavo::fs_list(base(), "a");
  ASSERT_TRUE(inner.ok);
  // Fatal, because the next line indexes the first entry.
  ASSERT_EQ(inner.value.size(), 1u);
  EXPECT_EQ(inner.value[0]["name"], "b.txt");
}
