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

namespace tavo::win32test {

// A top-level window of this process with a title, shown and made the foreground window.
class TestWindow {
 public:
  explicit TestWindow(const std::wstring& title, bool show = true) {
    static const ATOM cls = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"TavoWin32Test";
      return RegisterClassExW(&wc);
    }();
    (void)cls;
    hwnd_ = CreateWindowExW(0, L"TavoWin32Test", title.c_str(), WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd_ && show) {
      ShowWindow(hwnd_, SW_SHOW);
      for (int i = 0; i < 100 && GetForegroundWindow() != hwnd_; ++i) {
        SetForegroundWindow(hwnd_);
        pump(30);
      }
    }
  }
  ~TestWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
    pump(0);
  }
  HWND get() const { return hwnd_; }

  // Handles the waiting messages of this thread for `ms` milliseconds.
  static void pump(DWORD ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    do {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (ms) Sleep(10);
    } while (GetTickCount64() < until);
  }

 private:
  HWND hwnd_ = nullptr;
};

}  // namespace tavo::win32test
