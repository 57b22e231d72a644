// What the Windows tests share: the helper program beside the test program, throwaway folders,
// files as bytes, and whether a process has ended.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace tavo::win32test {

inline std::filesystem::path program_folder() {
  wchar_t buf[4096];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  return std::filesystem::path(std::wstring(buf, n)).parent_path();
}

// win32_helper.exe (tests/win32/helper), built beside this program.
inline std::string helper_exe() {
  const std::u8string s = (program_folder() / L"win32_helper.exe").u8string();
  return std::string(s.begin(), s.end());
}

inline std::string utf8_of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A new folder in the temporary folder, removed with what it holds at the end.
class TempDir {
 public:
  explicit TempDir(const std::wstring& tag = L"tavo") {
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, tmp);
    std::random_device rd;
    path_ = std::filesystem::path(tmp) / (tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Whether the file holds exactly `bytes` (told by size and first difference, not by printing both).
inline ::testing::AssertionResult holds_bytes(const std::filesystem::path& p, const std::string& bytes) {
  const std::string got = read_bytes(p);
  if (got == bytes) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < bytes.size() && got[at] == bytes[at]) ++at;
  return ::testing::AssertionFailure() << p.string() << " holds " << got.size() << " bytes, expected " << bytes.size()
                                       << ", first difference at " << at;
}

// True when the process `pid` has ended (or is gone) within `waitMs`.
inline bool process_gone(uint64_t pid, DWORD waitMs = 3000) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  const bool ended = WaitForSingleObject(h, waitMs) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

// Ends a process that a failed test left behind.
inline void end_process(uint64_t pid) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}

}  // namespace tavo::win32test
