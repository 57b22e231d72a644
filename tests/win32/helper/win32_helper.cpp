// The child program of the Windows tests: started by the process runner (and by the program swap
// tests as a program file to replace), it reports what it received and behaves as asked.
//
//   args ARG...        each argument as the C runtime read it, one a line, then "--", then each as
//                      CommandLineToArgvW read it
//   write N M CODE     N bytes "o" to standard output, M bytes "e" to standard error, exit CODE
//   cwd                the working folder
//   env NAME           the variable's value, or "<unset>"
//   console            "procs=N window=W": how many processes share its console, and whether it has a window
//   sleep MS           waits MS milliseconds
//   tree MS            starts "sleep 60000" (holding none of its handles), prints its id, waits MS
//   chain              starts "spawn" with its output, which starts "sleep 60000", prints that one's
//                      id and ends at once; then waits for ever
//   event HANDLE       sets the event HANDLE (a number) if it has it: prints "set" or "none"
//   exit CODE          ends with CODE
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

void put(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0) return;
    done += n;
  }
}

void out(const std::string& text) { put(STD_OUTPUT_HANDLE, text); }

std::wstring self_path() {
  wchar_t buf[4096];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  return std::wstring(buf, n);
}

// Starts this program again with `args`; with `shareOutput` it writes to this one's outputs.
DWORD start_self(const std::wstring& args, bool shareOutput) {
  std::wstring line = L"\"" + self_path() + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (shareOutput) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, shareOutput, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  auto arg = [&](int i) { return i < argc ? std::wstring(argv[i]) : std::wstring(); };
  auto number = [&](int i) { return std::wcstoull(arg(i).c_str(), nullptr, 10); };

  if (mode == L"args") {
    std::string text;
    for (int i = 2; i < argc; ++i) text += utf8(argv[i]) + "\n";
    text += "--\n";
    int n = 0;
    if (wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &n)) {
      for (int i = 2; i < n; ++i) text += utf8(list[i]) + "\n";
      LocalFree(list);
    }
    out(text);
    return 0;
  }
  if (mode == L"write") {
    put(STD_OUTPUT_HANDLE, std::string(number(2), 'o'));
    put(STD_ERROR_HANDLE, std::string(number(3), 'e'));
    return static_cast<int>(number(4));
  }
  if (mode == L"cwd") {
    wchar_t buf[4096];
    out(utf8(std::wstring(buf, GetCurrentDirectoryW(4096, buf))));
    return 0;
  }
  if (mode == L"env") {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(arg(2).c_str(), buf, 4096);
    out(n ? utf8(std::wstring(buf, n)) : "<unset>");
    return 0;
  }
  if (mode == L"console") {
    DWORD ids[16];
    const DWORD procs = GetConsoleProcessList(ids, 16);
    out("procs=" + std::to_string(procs) + " window=" + (GetConsoleWindow() ? "1" : "0"));
    return 0;
  }
  if (mode == L"sleep") {
    Sleep(static_cast<DWORD>(number(2)));
    return 0;
  }
  if (mode == L"tree") {
    out(std::to_string(start_self(L"sleep 60000", false)) + "\n");
    Sleep(static_cast<DWORD>(number(2)));
    return 0;
  }
  if (mode == L"chain") {
    start_self(L"spawn", true);
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"spawn") {
    out(std::to_string(start_self(L"sleep 60000", false)) + "\n");
    return 0;
  }
  if (mode == L"event") {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number(2)));
    out(SetEvent(h) ? "set" : "none");
    return 0;
  }
  if (mode == L"exit") return static_cast<int>(number(2));
  put(STD_ERROR_HANDLE, "unknown mode\n");
  return 99;
}
