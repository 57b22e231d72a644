// Windows: the running program's file cannot be overwritten, but it can be renamed. The old file
// is moved aside to "<name>.old" (deleted at the next reboot where allowed), then the staged file
// takes its name.
#include "platform/program_file.h"

#include <windows.h>

#include <string>

namespace tavo::platform {
namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string lastError(const char* what) {
  DWORD code = GetLastError();
  char* buf = nullptr;
  DWORD len = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
  std::string text = len && buf ? std::string(buf, len) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return std::string(what) + ": " + text;
}

}  // namespace

std::string replace_executable(const std::string& staged, const std::string& target) {
  const std::wstring wStaged = widen(staged);
  const std::wstring wTarget = widen(target);
  const std::wstring wOld = wTarget + L".old";

  HANDLE h = CreateFileW(wStaged.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open");
  if (!FlushFileBuffers(h)) {
    auto e = lastError("flush");
    CloseHandle(h);
    return e;
  }
  CloseHandle(h);

  DeleteFileW(wOld.c_str());
  if (!MoveFileExW(wTarget.c_str(), wOld.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastError("move aside");
  }
  if (!MoveFileExW(wStaged.c_str(), wTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto e = lastError("move into place");
    MoveFileExW(wOld.c_str(), wTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return e;
  }
  // The old file is still mapped by this process; let the system delete it at the next reboot.
  MoveFileExW(wOld.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return {};
}

}  // namespace tavo::platform
