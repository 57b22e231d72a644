// The updater's program swap on Windows: the running program's file renamed aside and the new one
// put in its place; a swap that fails leaves the old program where it was, runnable.
#include "platform/program_file.h"

#include "platform/process_runner.h"
#include "win32_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavo::win32test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class ProgramSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    target = dir.path() / L"Tavo Doroz \u2713.exe";
    staged = dir.path() / (L".Tavo Doroz \u2713.exe.update-" + std::to_wstring(GetCurrentProcessId()));
    oldBytes = read_bytes(path_of(helper_exe()));
    ASSERT_GT(oldBytes.size(), 1000u);
    // The new program: the same code with bytes of its own after it (Windows ignores what follows
    // the image), so the two files tell apart.
    newBytes = oldBytes + "\nTAVO-NEW-BUILD\n";
    write_bytes(target, oldBytes);
  }

  void TearDown() override {
    if (running.hProcess) {
      TerminateProcess(running.hProcess, 1);
      WaitForSingleObject(running.hProcess, 5000);
      CloseHandle(running.hProcess);
      CloseHandle(running.hThread);
    }
  }

  // Starts the installed program so that its file is in use while it is swapped.
  void startInstalled() {
    std::wstring line = L"\"" + target.wstring() + L"\" sleep 60000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                               &running));
  }

  // The exit code of the installed program asked to end with `code`; -1 when it cannot start.
  int runInstalled(int code) {
    tavo::platform::ProcessOptions o;
    o.program = utf8_of(target);
    o.args = {"exit", std::to_string(code)};
    o.timeout = 20s;
    const auto r = tavo::platform::run_process(o);
    return r.started() ? r.exitCode : -1;
  }

  void stage() {
    std::string error;
    auto file = tavo::platform::NewFile::create(utf8_of(staged), error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->write(newBytes.data(), newBytes.size(), error)) << error;
    ASSERT_TRUE(file->finish(error)) << error;
  }

  std::string replace() { return tavo::platform::replace_executable(utf8_of(staged), utf8_of(target)); }

  TempDir dir{L"swap"};
  fs::path target, staged;
  std::string oldBytes, newBytes;
  PROCESS_INFORMATION running{};
};

}  // namespace

TEST(ProgramFile, ThisProgramItsIdAndWhetherProcessesRun) {
  wchar_t buf[4096];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  EXPECT_EQ(path_of(tavo::platform::running_executable_path()), fs::path(std::wstring(buf, n)));
  EXPECT_EQ(path_of(tavo::platform::running_executable_path()).filename(), L"win32_tests.exe");
  EXPECT_EQ(tavo::platform::current_process_id(), GetCurrentProcessId());
  EXPECT_TRUE(tavo::platform::process_is_running(GetCurrentProcessId()));

  std::wstring line = L"\"" + path_of(helper_exe()).wstring() + L"\" exit 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 10000);
  EXPECT_FALSE(tavo::platform::process_is_running(pi.dwProcessId));  // ended, though its handle is still open
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_FALSE(tavo::platform::process_is_running(0x1'0000'0001ull));
}

TEST_F(ProgramSwap, NewFileReplacesALeftoverAndHoldsExactlyTheBytes) {
  write_bytes(staged, "leftover from an earlier try, longer than what follows");
  std::string error;
  auto file = tavo::platform::NewFile::create(utf8_of(staged), error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->write("abc", 3, error)) << error;
  ASSERT_TRUE(file->finish(error)) << error;
  EXPECT_EQ(read_bytes(staged), "abc");

  fs::create_directory(dir.path() / L"a folder");
  error.clear();
  EXPECT_FALSE(tavo::platform::NewFile::create(utf8_of(dir.path() / L"a folder"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(dir.path() / L"a folder"));
}

TEST_F(ProgramSwap, TheRunningProgramIsReplacedAndTheOldOneKeptAside) {
  startInstalled();
  stage();
  ASSERT_EQ(replace(), "");
  EXPECT_TRUE(holds_bytes(target, newBytes));
  EXPECT_TRUE(holds_bytes(target.wstring() + L".old", oldBytes));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(WaitForSingleObject(running.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the running program ended";
  EXPECT_EQ(runInstalled(5), 5);

  // The next update (after the old program has ended) replaces the file kept aside.
  TerminateProcess(running.hProcess, 1);
  WaitForSingleObject(running.hProcess, 5000);
  oldBytes = newBytes;
  newBytes += "second\n";
  stage();
  ASSERT_EQ(replace(), "");
  EXPECT_TRUE(holds_bytes(target, newBytes));
  EXPECT_TRUE(holds_bytes(target.wstring() + L".old", oldBytes));
  EXPECT_EQ(runInstalled(6), 6);
}

TEST_F(ProgramSwap, AMissingNewFileLeavesTheOldProgram) {
  const std::string error = replace();
  EXPECT_TRUE(error.starts_with("open: ")) << error;
  EXPECT_TRUE(holds_bytes(target, oldBytes));
  EXPECT_FALSE(fs::exists(target.wstring() + L".old"));
  EXPECT_EQ(runInstalled(7), 7);
}

TEST_F(ProgramSwap, AProgramFileThatCannotBeMovedAsideStaysAndRuns) {
  stage();
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string error = replace();
  CloseHandle(held);
  EXPECT_TRUE(error.starts_with("move aside: ")) << error;
  EXPECT_TRUE(holds_bytes(target, oldBytes));
  EXPECT_TRUE(holds_bytes(staged, newBytes));
  EXPECT_EQ(runInstalled(8), 8);
}

TEST_F(ProgramSwap, ANewFileThatCannotTakeThePlaceLeavesTheOldProgramBack) {
  // A new file on another volume cannot be renamed into place: the swap fails after the old
  // program was moved aside, and must move it back. Wine's Z: drive shows the Linux root, where
  // /dev/shm is a file system of its own.
  if (GetFileAttributesW(L"Z:\\dev\\shm") == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no second volume at Z:\\dev\\shm";
  staged = fs::path(L"Z:\\dev\\shm") / (L"tavo-swap-" + std::to_wstring(GetCurrentProcessId()) + L".exe");
  stage();
  const std::string error = replace();
  std::error_code ec;
  fs::remove(staged, ec);
  EXPECT_TRUE(error.starts_with("move into place: ")) << error;
  EXPECT_TRUE(holds_bytes(target, oldBytes));
  EXPECT_FALSE(fs::exists(target.wstring() + L".old"));
  EXPECT_EQ(runInstalled(9), 9);
}
