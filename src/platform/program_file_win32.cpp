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
  // The first call only measures and the second fills. The length is passed explicitly, so no
  // terminator is counted: the two bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w, size_t n) {
  if (n == 0) return {};
  const int len = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

std::string system_text(DWORD code) {
  char* buf = nullptr;
  // The system allocates the text and stores its address in buf, hence the cast of &buf and the
  // LocalFree below. Inserts are ignored because no arguments are passed for placeholders such as
  // %1.
  DWORD len =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
  std::string text = len && buf ? std::string(buf, len) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Call it right after the failed call and before any cleanup, since another system call may
// replace the last error.
std::string last_error(const char* what) { return std::string(what) + ": " + system_text(GetLastError()); }

HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::string running_executable_path() {
  static const std::string path = [] {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      // A path that does not fit returns the full buffer size, so only n < size proves it
      // complete. With 300 characters, the first pass returns 260, the buffer grows to 520 and the
      // second pass returns 300.
      const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return std::string();
      if (n < buf.size()) return narrow(buf.data(), n);
      buf.resize(buf.size() * 2);  // cut short: try a larger buffer
    }
  }();
  return path;
}

uint64_t current_process_id() { return GetCurrentProcessId(); }

bool process_is_running(uint64_t pid) {
  // The cast to DWORD would cut a larger id down to another process's: 4294967300 would become 4.
  if (pid > 0xFFFFFFFFull) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // it exists, but belongs to someone else
  DWORD code = 0;
  // An ended process can still be opened while some handle to it remains, so a successful open is
  // not enough and the exit code decides.
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

std::unique_ptr<NewFile> NewFile::create(const std::string& path, std::string& error) {
  const std::wstring wPath = widen(path);
  // The result is not checked: a missing file is fine, and if something remains under the name,
  // the creation below fails and reports it.
  DeleteFileW(wPath.c_str());
  // CREATE_NEW fails on anything that stands under the name, a link included.
  HANDLE h = CreateFileW(wPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = system_text(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<NewFile>(new NewFile(reinterpret_cast<intptr_t>(h)));
}

NewFile::~NewFile() { close(); }

bool NewFile::write(const char* data, size_t size, std::string& error) {
  size_t done = 0;
  while (done < size) {
    // WriteFile takes a 32-bit size, so each call gets at most 1 GiB: 2.5 GiB goes out as 1, 1 and
    // 0.5.
    const DWORD chunk = static_cast<DWORD>(size - done < 0x40000000u ? size - done : 0x40000000u);
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), data + done, chunk, &written, nullptr)) {
      error = system_text(GetLastError());
      return false;
    }
    // Without this check, a call that succeeds but writes nothing would repeat forever.
    if (written == 0) {
      error = "nothing was written";
      return false;
    }
    done += written;
  }
  return true;
}

bool NewFile::finish(std::string& error) {
  bool ok = true;
  if (!FlushFileBuffers(as_handle(handle_))) {
    error = system_text(GetLastError());
    ok = false;
  }
  // A close error is reported only if the flush succeeded, so the first error is the one the
  // caller sees.
  if (!CloseHandle(as_handle(handle_)) && ok) {
    error = system_text(GetLastError());
    ok = false;
  }
  handle_ = -1;
  return ok;
}

void NewFile::close() {
  if (handle_ == -1) return;
  CloseHandle(as_handle(handle_));
  handle_ = -1;
}

std::string replace_executable(const std::string& staged, const std::string& target) {
  const std::wstring wStaged = widen(staged);
  const std::wstring wTarget = widen(target);
  const std::wstring wOld = wTarget + L".old";

  // Flushing needs write access. Share mode 0 also makes this fail while a NewFile still has the
  // staged file open, so finish or close must come first.
  HANDLE h = CreateFileW(wStaged.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error("open");
  if (!FlushFileBuffers(h)) {
    auto e = last_error("flush");
    CloseHandle(h);
    return e;
  }
  CloseHandle(h);

  // Clears what an earlier replacement left behind; if it cannot be deleted, the move below meets
  // it and reports any failure.
  DeleteFileW(wOld.c_str());
  if (!MoveFileExW(wTarget.c_str(), wOld.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error("move aside");
  }
  if (!MoveFileExW(wStaged.c_str(), wTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The error is read before the move back, which could replace it. That move returns the old
    // program to its own name, so the target path is not left empty.
    auto e = last_error("move into place");
    MoveFileExW(wOld.c_str(), wTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return e;
  }
  // The old file is still mapped by this process; let the system delete it at the next reboot.
  MoveFileExW(wOld.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  // Success is returned even if the deletion could not be scheduled; the next call tries to delete
  // the leftover again.
  return {};
}

}  // namespace tavo::platform
