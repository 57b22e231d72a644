// The Windows workspace file operations below a checked folder: their main paths, and names that
// Windows would read as something else (another folder, a drive, a stream, a device, a shorter
// name) refused before anything is touched.
#include "platform/workspace_fs.h"

#include "platform/wide_text_win32.h"
#include "win32_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using tavo::platform::FsError;
using tavo::platform::FsListEntry;
using tavo::platform::FsStage;
using tavo::platform::PathBelow;
using tavo::platform::win32::error_text;
using namespace tavo::win32test;
namespace fs = std::filesystem;

namespace {

// The test framework builds a new fixture for each test, so changes made by one test never reach
// another. The checked folder ws and its sibling outside share one parent: a name that climbs out
// of ws lands on a real file, not on a missing one that would fail anyway.
class WorkspaceFs : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = dir.path() / L"ws";
    outside = dir.path() / L"outside";
    fs::create_directories(ws / L"sub");
    fs::create_directories(ws / L"folder");
    fs::create_directories(outside);
    // The sizes matter to the tests: "isi" is 3 bytes, and "dalam" is 5, which the read limits of
    // 3, 4 and 5 are chosen around.
    write_bytes(ws / L"a.txt", "isi");
    write_bytes(ws / L"sub" / L"b.txt", "dalam");
    write_bytes(outside / L"secret.txt", "rahasia");
  }

  // An empty list names ws itself, while {"sub", "b.txt"} names ws\sub\b.txt. Parts are passed on
  // unchecked, so bad names reach the operation under test.
  PathBelow at(std::vector<std::string> parts) const { return {ws, std::move(parts)}; }

  // Every entry below the test folder, as paths relative to it, with the bytes of each file.
  std::vector<std::string> snapshot() const {
    // The walk starts at the parent of ws, so a write that escaped into outside shows up too.
    // Directory iteration has no promised order, hence the sort before two snapshots are compared.
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      std::string line = utf8_of(e.path().lexically_relative(dir.path()));
      if (e.is_regular_file()) line += " = " + read_bytes(e.path());
      all.push_back(line);
    }
    std::sort(all.begin(), all.end());
    return all;
  }

  // Turns entries into text such as "a.txt:3" or "sub/:0", sorted so that a test doesn't depend on
  // the order of the listing.
  static std::vector<std::string> names(std::vector<FsListEntry> entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name + (e.isDir ? "/" : "") + ":" + std::to_string(e.size));
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir{L"ws"};
  fs::path ws;
  fs::path outside;
};

}  // namespace

TEST_F(WorkspaceFs, ListsReadsWritesAndRemoves) {
  std::vector<FsListEntry> entries;
  // The operations return an error that tests false on success, so ASSERT_FALSE is the check that
  // a call worked.
  ASSERT_FALSE(tavo::platform::list_folder(at({}), entries));
  EXPECT_EQ(names(entries), (std::vector<std::string>{"a.txt:3", "folder/:0", "sub/:0"}));

  std::string bytes;
  ASSERT_FALSE(tavo::platform::read_regular_file(at({"sub", "b.txt"}), 1000, bytes));
  EXPECT_EQ(bytes, "dalam");
  // Here the limit cuts the content without an error: 3 of the 5 bytes come back. The whole-file
  // read treats the same situation as a failure.
  ASSERT_FALSE(tavo::platform::read_regular_file(at({"sub", "b.txt"}), 3, bytes));
  EXPECT_EQ(bytes, "dal");

  // The new text is shorter than the old on purpose: overwriting "dalam" in place without
  // truncating would leave "barum".
  ASSERT_FALSE(tavo::platform::write_regular_file(at({"sub", "b.txt"}), "baru", false));
  EXPECT_EQ(read_bytes(ws / L"sub" / L"b.txt"), "baru");
  // Appending 5 bytes to the 4 already there gives the size 9 that the listing further down
  // expects.
  ASSERT_FALSE(tavo::platform::write_regular_file(at({"sub", "b.txt"}), "+lagi", true));
  EXPECT_EQ(read_bytes(ws / L"sub" / L"b.txt"), "baru+lagi");
  // The name goes in as UTF-8 and is looked up through a wide literal, so a wrong conversion would
  // create a file under another name and fail the check.
  ASSERT_FALSE(tavo::platform::write_regular_file(at({"catatan ✓.txt"}), "halo", false));
  EXPECT_EQ(read_bytes(ws / L"catatan \u2713.txt"), "halo");
  // Appending to a file that doesn't exist creates it.
  ASSERT_FALSE(tavo::platform::write_regular_file(at({"log.txt"}), "satu", true));
  EXPECT_EQ(read_bytes(ws / L"log.txt"), "satu");

  ASSERT_FALSE(tavo::platform::make_folders(at({"x", "y", "z"})));
  EXPECT_TRUE(fs::is_directory(ws / L"x" / L"y" / L"z"));
  ASSERT_FALSE(tavo::platform::make_folders(at({"x", "y"})));  // already there

  // No replacement file is left beside the written ones.
  entries.clear();
  ASSERT_FALSE(tavo::platform::list_folder(at({"sub"}), entries));
  EXPECT_EQ(names(entries), (std::vector<std::string>{"b.txt:9"}));

  ASSERT_FALSE(tavo::platform::remove_entry(at({"a.txt"})));
  EXPECT_FALSE(fs::exists(ws / L"a.txt"));
  // An empty folder can be removed by the same call as a file.
  ASSERT_FALSE(tavo::platform::remove_entry(at({"x", "y", "z"})));
  EXPECT_FALSE(fs::exists(ws / L"x" / L"y" / L"z"));
}

TEST_F(WorkspaceFs, RefusesWhatIsNoFileOrIsMissing) {
  std::string bytes;
  auto e = tavo::platform::read_regular_file(at({"folder"}), 100, bytes);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stage, FsStage::Kind);
  // With no parts the target is ws itself, which is a folder and so fails as one.
  e = tavo::platform::read_regular_file(at({}), 100, bytes);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stage, FsStage::Kind);
  e = tavo::platform::read_regular_file(at({"nope.txt"}), 100, bytes);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->missing);
  EXPECT_EQ(e->text, error_text(ERROR_FILE_NOT_FOUND));
  // Only the flag is checked, not the text, since Windows has a separate error code for a missing
  // parent folder.
  e = tavo::platform::read_regular_file(at({"nope", "x.txt"}), 100, bytes);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->missing);
  for (bool append : {false, true}) {
    e = tavo::platform::write_regular_file(at({"folder"}), "x", append);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->stage, FsStage::Kind);
  }
  // Removal is not recursive: sub still holds b.txt, so the call fails, and the last check of this
  // test confirms that the file survived.
  e = tavo::platform::remove_entry(at({"sub"}));  // not empty
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stage, FsStage::RemoveFolder);
  // The workspace folder itself can't be removed.
  e = tavo::platform::remove_entry(at({}));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stage, FsStage::Kind);
  e = tavo::platform::remove_entry(at({"nope.txt"}));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->missing);
  EXPECT_TRUE(fs::exists(ws / L"sub" / L"b.txt"));
}

TEST_F(WorkspaceFs, AWholeFileIsReadWithinItsLimitFromTheOneHandle) {
  std::string bytes;
  // The limit is inclusive: 5 bytes fit a limit of 5.
  ASSERT_FALSE(tavo::platform::read_whole_regular_file(at({"sub", "b.txt"}), 5, bytes));
  EXPECT_EQ(bytes, "dalam");
  // One byte less fails instead of cutting. The buffer still held "dalam" from the call before, so
  // the empty check shows that neither old nor partial content is left for a caller to use.
  auto e = tavo::platform::read_whole_regular_file(at({"sub", "b.txt"}), 4, bytes);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stage, FsStage::TooLarge);
  EXPECT_TRUE(bytes.empty());
  e = tavo::platform::read_whole_regular_file(at({"folder"}), 100, bytes);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stage, FsStage::Kind);
  e = tavo::platform::read_whole_regular_file(at({"nope.txt"}), 100, bytes);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->missing);
  e = tavo::platform::read_whole_regular_file(at({"a.txt:hidden"}), 100, bytes);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, error_text(ERROR_INVALID_NAME));
}

TEST_F(WorkspaceFs, AFailedReplaceKeepsTheOldContentAndLeavesNothingBehind) {
  // Another program has the file open and lets nobody delete or rename it.
  HANDLE held = CreateFileW((ws / L"a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // Without this handle the write would succeed and the test would prove nothing. Its share mode
  // leaves out FILE_SHARE_DELETE, which is what blocks replacing the file.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto e = tavo::platform::write_regular_file(at({"a.txt"}), "ditimpa", false);
  // Closed before the assertions, because a failing ASSERT returns at once and would leave the
  // file held open.
  CloseHandle(held);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stage, FsStage::Write);
  EXPECT_EQ(read_bytes(ws / L"a.txt"), "isi");
  std::vector<FsListEntry> entries;
  ASSERT_FALSE(tavo::platform::list_folder(at({}), entries));
  // This equals the listing of a fresh fixture, so a leftover replacement file would appear as an
  // extra entry.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"a.txt:3", "folder/:0", "sub/:0"}));
}

// Names that Windows reads as more than one plain name: a climb, a separator, a drive, a share or
// device path, a stream of a file, a device, a name it shortens (trailing dots and spaces), or a
// character it does not allow. Each is refused by every operation before the disk is touched.
TEST_F(WorkspaceFs, NamesWindowsWouldReadAsSomethingElseAreRefused) {
  // Each inner list is one path, split into parts as a caller would pass it. A bad part counts in
  // any position, as in {"sub.", "b.txt"}, and even when the path would end up inside ws, as in
  // {"sub", ".."}. The last case is one empty part, unlike the empty list, which validly names ws.
  const std::vector<std::vector<std::string>> cases{
      {".."},
      {"."},
      {"sub", ".."},
      {"..\\outside\\secret.txt"},
      {"../outside/secret.txt"},
      {"sub\\..\\..\\outside\\secret.txt"},
      {"sub/../a.txt"},
      {"C:x"},
      {"C:\\Windows\\win.ini"},
      {"\\\\?\\C:\\x.txt"},
      {"\\\\server\\share\\x.txt"},
      {"a.txt:hidden"},
      {"a.txt::$DATA"},
      {"CON"},
      {"nul"},
      {"NUL.txt"},
      {"COM1.txt"},
      {"lpt9"},
      {"aux .log"},
      {"CONIN$"},
      {"a.txt."},
      {"a.txt "},
      {"sub.", "b.txt"},
      {"sub ", "b.txt"},
      {"..."},
      {".. "},
      {"a<b"},
      {"a|b"},
      {"a*"},
      {"a?"},
      {"a\"b"},
      {"tab\there"},
      {""},
  };
  const std::vector<std::string> before = snapshot();
  for (const auto& parts : cases) {
    // Brackets make blanks and splits visible in a failure message: {"sub ", "b.txt"} becomes
    // "[sub ][b.txt]".
    std::string label;
    for (const auto& p : parts) label += "[" + p + "]";
    SCOPED_TRACE(label);
    std::string bytes;
    auto e = tavo::platform::read_regular_file(at(parts), 100, bytes);
    ASSERT_TRUE(e) << "read gave " << bytes;
    EXPECT_EQ(e->text, error_text(ERROR_INVALID_NAME));
    // A refused name must not look like an absent file, which a caller might treat differently.
    EXPECT_FALSE(e->missing);
    for (bool append : {false, true}) {
      e = tavo::platform::write_regular_file(at(parts), "tertulis", append);
      ASSERT_TRUE(e) << (append ? "append" : "write") << " went through";
      EXPECT_EQ(e->text, error_text(ERROR_INVALID_NAME));
    }
    std::vector<FsListEntry> entries;
    e = tavo::platform::list_folder(at(parts), entries);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, error_text(ERROR_INVALID_NAME));
    e = tavo::platform::make_folders(at(parts));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->stage, FsStage::Create);
    EXPECT_EQ(e->text, error_text(ERROR_INVALID_NAME));
    e = tavo::platform::remove_entry(at(parts));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, error_text(ERROR_INVALID_NAME));
    // Compared inside the loop, so a change on disk is reported under the case that caused it.
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(WorkspaceFs, LongNamesUpToTheLimitWorkAndLongerOnesFail) {
  // 255 characters is the longest single name NTFS accepts.
  const std::string longest(255, 'n');
  ASSERT_FALSE(tavo::platform::write_regular_file(at({longest}), "satu", false));
  // The second write replaces an existing file, so it fails if the temporary name is made by
  // adding a suffix to a name already at the limit.
  ASSERT_FALSE(tavo::platform::write_regular_file(at({longest}), "dua", false));  // replaced beside it
  std::string bytes;
  ASSERT_FALSE(tavo::platform::read_regular_file(at({longest}), 100, bytes));
  EXPECT_EQ(bytes, "dua");
  // Each name is well under 255, but together they add 201 characters to the path of ws, which can
  // take the whole path past the classic 260-character limit.
  ASSERT_FALSE(tavo::platform::make_folders(at({std::string(100, 'd'), std::string(100, 'e')})));

  const std::string tooLong(256, 'n');
  // Taken after the successful writes, so it includes their results and only the too-long names
  // can make a difference.
  const std::vector<std::string> before = snapshot();
  for (bool append : {false, true}) {
    auto e = tavo::platform::write_regular_file(at({tooLong}), "x", append);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->text.empty());
    // A failed write (or open, when appending), not a failed look at an existing file.
    EXPECT_EQ(e->stage, append ? FsStage::Open : FsStage::Write) << e->text;
  }
  auto e = tavo::platform::make_folders(at({tooLong}));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->stage, FsStage::Create);
  EXPECT_EQ(snapshot(), before);
}
