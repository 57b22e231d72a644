// Win32 implementation of the active-window probe. Every failed call leaves its field empty or 0.
#include "activity/active_window_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace tavo {

std::string utf16_to_utf8(const wchar_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (size_t i = 0; i < count; ++i) {
    const uint32_t u = static_cast<uint16_t>(units[i]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < count) {
        const uint32_t v = static_cast<uint16_t>(units[i + 1]);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          put(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          ++i;
          continue;
        }
      }
      put(0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

namespace {

std::string window_title(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  if (length < 1) return {};
  std::vector<wchar_t> buf(static_cast<size_t>(length) + 1);
  const int got = GetWindowTextW(hwnd, buf.data(), static_cast<int>(buf.size()));
  if (got < 1) return {};
  const size_t n = static_cast<size_t>(got) < buf.size() ? static_cast<size_t>(got) : buf.size();
  return utf16_to_utf8(buf.data(), n);
}

std::string window_process(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == 0) return {};
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  constexpr DWORD kPathUnits = 260;
  wchar_t path[kPathUnits];
  DWORD size = kPathUnits;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!ok || size == 0) return {};
  const size_t n = size < kPathUnits ? size : kPathUnits;
  return process_file_name(utf16_to_utf8(path, n));
}

uint32_t idle_ms() {
  LASTINPUTINFO last{};
  static_assert(sizeof(LASTINPUTINFO) == 8);
  last.cbSize = sizeof(LASTINPUTINFO);
  if (!GetLastInputInfo(&last)) return 0;
  return static_cast<uint32_t>(GetTickCount() - last.dwTime);  // modulo 2^32
}

}  // namespace

ActiveWindowInfo Win32ActiveWindowProbe::read() {
  ActiveWindowInfo info;
  HWND hwnd = GetForegroundWindow();
  if (!hwnd) return info;  // no foreground window: the input time is not read
  info.title = window_title(hwnd);
  info.process = window_process(hwnd);
  info.idleMs = idle_ms();
  return info;
}

std::unique_ptr<ActiveWindowProbe> make_active_window_probe() { return std::make_unique<Win32ActiveWindowProbe>(); }

}  // namespace tavo
