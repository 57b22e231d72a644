// Windows implementation of the process runner: CreateProcessW without a console window, standard
// input from NUL, the two pipe ends the only handles the child inherits, one reader thread per
// pipe, a polled wait with the time limit, and taskkill /T /F for the whole process tree when the
// limit runs out. The child also runs in a job object of its own, ended at the time-out too, so a
// descendant whose parent is already gone (which taskkill's walk of the tree misses) ends as well.
#include "platform/process_runner.h"

#include "platform/wide_text_win32.h"

#include <windows.h>
#include <process.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <cwchar>

namespace tavo::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr DWORD kPollMs = 40;
// After the child has ended, how long a descendant that still holds the pipes may keep us reading
// (never past the time limit); after a time-out kill, how long to wait for the pipes to close.
constexpr std::chrono::milliseconds kDrainGrace{1000};
constexpr std::chrono::milliseconds kKillGrace{250};
constexpr DWORD kTaskkillWaitMs = 10000;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// Quotes one argument the way CommandLineToArgvW and the C runtime read a command line back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');  // the closing quote must stay a quote
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += arg[i];
    }
  }
  line += L'"';
}

bool is_file(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The program's full path: a name with a folder part is taken as it is; a bare name is looked up
// in the folders of PATH only (never in the current folder), with ".exe" added when it has no
// extension. Empty when nothing is found.
std::wstring find_program(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  const bool hasExtension = program.find(L'.') != std::wstring::npos;
  const DWORD need = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(need, L'\0');
  const DWORD got = need ? GetEnvironmentVariableW(L"PATH", path.data(), need) : 0;
  path.resize(got);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      if (!hasExtension && is_file(dir + program + L".exe")) return dir + program + L".exe";
      if (is_file(dir + program)) return dir + program;
    }
    start = end + 1;
  }
  return {};
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

// An entry's name. Entries like "=C:=C:\\dir" keep the per-drive folders; their name starts after
// the first '='.
std::wstring name_of(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

// This process's environment now, entry by entry.
std::vector<std::wstring> environment_now() {
  std::vector<std::wstring> entries;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) entries.emplace_back(e);
    FreeEnvironmentStringsW(env);
  }
  return entries;
}

// The environment kept at the program's start (keep_start_environment), when it was kept.
std::optional<std::vector<std::wstring>> g_startEnvironment;

// The environment children start from (kept at the start, else this process's own now) with `add`
// set on top (names compare without case, as Windows does), as a block of NUL-terminated entries
// ending in an empty one.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& add) {
  std::vector<std::pair<std::wstring, std::wstring>> extra;
  for (const auto& [k, v] : add) extra.emplace_back(win32::widen(k), win32::widen(v));
  std::wstring block;
  for (const std::wstring& entry : g_startEnvironment ? *g_startEnvironment : environment_now()) {
    const std::wstring name = name_of(entry);
    const bool replaced =
        std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return same_name(kv.first, name); });
    if (!replaced) {
      block += entry;
      block += L'\0';
    }
  }
  for (const auto& [k, v] : extra) {
    block += k + L"=" + v;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// One output pipe and what was read from it. The reader thread holds a share of it, so a thread
// that is given up on (a descendant still holds the pipe) never touches freed memory.
struct Reader {
  HANDLE pipe = nullptr;  // closed by the thread when it ends
  size_t cap = 0;
  std::mutex mutex;
  std::string data;
  bool cut = false;
  std::optional<std::string> error;  // a read that failed other than at the pipe's end
};

unsigned __stdcall read_loop(void* arg) {
  std::shared_ptr<Reader> r = std::move(*static_cast<std::shared_ptr<Reader>*>(arg));
  delete static_cast<std::shared_ptr<Reader>*>(arg);
  char block[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(r->pipe, block, sizeof block, &n, nullptr)) {
      // A broken pipe is the end; an aborted read was given up on by join_reader.
      const DWORD e = GetLastError();
      if (e != ERROR_BROKEN_PIPE && e != ERROR_OPERATION_ABORTED) {
        std::lock_guard lock(r->mutex);
        r->error = win32::error_text(e);
      }
      break;
    }
    if (n == 0) continue;  // a zero-length write, not the end
    std::lock_guard lock(r->mutex);
    const size_t room = r->data.size() < r->cap ? r->cap - r->data.size() : 0;
    const size_t keep = std::min<size_t>(room, n);
    r->data.append(block, keep);
    if (keep < n) r->cut = true;
  }
  CloseHandle(r->pipe);
  return 0;
}

// Waits for a reader thread until `until`; a thread still blocked on a pipe that a descendant
// holds open is asked to give up its read, and left to end by itself when even that fails.
void join_reader(HANDLE thread, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  if (WaitForSingleObject(thread, static_cast<DWORD>(std::max<long long>(0, left))) == WAIT_OBJECT_0) return;
  for (int i = 0; i < 10; ++i) {
    CancelSynchronousIo(thread);
    if (WaitForSingleObject(thread, 20) == WAIT_OBJECT_0) return;
  }
}

// Ends the process and all its descendants by force: taskkill /PID <pid> /T /F, without a window
// and with its output sent nowhere. Its outcome is not looked at.
void kill_tree(DWORD pid) {
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  const std::wstring exe = std::wstring(system, n) + L"\\taskkill.exe";
  std::wstring line = L"taskkill /PID " + std::to_wstring(pid) + L" /T /F";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                         nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul.get();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, kTaskkillWaitMs);
  CloseHandle(pi.hProcess);
}

}  // namespace

ProcessResult run_process(const ProcessOptions& o) {
  ProcessResult r;
  auto fail = [&](DWORD code) {
    r.startError = win32::error_text(code);
    return r;
  };

  const std::wstring program = find_program(win32::widen(o.program));
  if (program.empty()) return fail(ERROR_FILE_NOT_FOUND);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE rawRead = nullptr, rawWrite = nullptr;
  if (!CreatePipe(&rawRead, &rawWrite, &inherit, 0)) return fail(GetLastError());
  Handle outRead(rawRead), outWrite(rawWrite);
  if (!CreatePipe(&rawRead, &rawWrite, &inherit, 0)) return fail(GetLastError());
  Handle errRead(rawRead), errWrite(rawWrite);
  // Only the child's ends are inherited.
  SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nul) return fail(GetLastError());

  // The three standard handles are the only ones the child inherits.
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrStore(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) return fail(GetLastError());
  HANDLE inherited[3] = {nul.get(), outWrite.get(), errWrite.get()};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    const DWORD e = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    return fail(e);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = outWrite.get();
  si.StartupInfo.hStdError = errWrite.get();
  si.lpAttributeList = attrs;

  std::wstring line;
  append_quoted(line, win32::widen(o.program));
  for (const auto& a : o.args) {
    line += L' ';
    append_quoted(line, win32::widen(a));
  }
  std::wstring env;
  if (!o.envAdd.empty() || g_startEnvironment) env = environment_block(o.envAdd);
  const std::wstring cwd = o.cwd ? win32::widen(*o.cwd) : std::wstring();

  Handle job(CreateJobObjectW(nullptr, nullptr));
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                                          CREATE_SUSPENDED,
                                      env.empty() ? nullptr : env.data(), o.cwd ? cwd.c_str() : nullptr,
                                      &si.StartupInfo, &pi);
  const DWORD startErr = started ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attrs);
  outWrite.reset();
  errWrite.reset();
  nul.reset();
  if (!started) return fail(startErr);
  Handle process(pi.hProcess);
  // In the job before it runs, so everything it starts is in the job too. Where jobs cannot be
  // nested (older systems inside a job of their own) the tree kill alone remains.
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  // One reader thread per pipe.
  std::shared_ptr<Reader> readers[2] = {std::make_shared<Reader>(), std::make_shared<Reader>()};
  readers[0]->pipe = outRead.release();
  readers[1]->pipe = errRead.release();
  Handle threads[2];
  for (int i = 0; i < 2; ++i) {
    readers[i]->cap = o.outputCap;
    auto* share = new std::shared_ptr<Reader>(readers[i]);
    const uintptr_t t = _beginthreadex(nullptr, 0, &read_loop, share, 0, nullptr);
    if (t == 0) {
      r.fail(ProcessResult::Failure::Thread, std::strerror(errno));
      delete share;
      CloseHandle(readers[i]->pipe);
      readers[i]->pipe = nullptr;
    } else {
      threads[i].reset(reinterpret_cast<HANDLE>(t));
    }
  }

  const auto deadline = Clock::now() + o.timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const DWORD slice = static_cast<DWORD>(std::min<long long>(left, kPollMs));
    const DWORD waited = WaitForSingleObject(process.get(), slice);
    if (waited == WAIT_FAILED) r.fail(ProcessResult::Failure::Wait, win32::error_text(GetLastError()));
    if (waited != WAIT_TIMEOUT) break;
  }
  Clock::time_point drainUntil;
  if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
    kill_tree(pi.dwProcessId);
    if (job) TerminateJobObject(job.get(), 1);
    TerminateProcess(process.get(), 1);
    r.timedOut = true;
    WaitForSingleObject(process.get(), kTaskkillWaitMs);
    drainUntil = Clock::now() + kKillGrace;
  } else {
    drainUntil = std::max(Clock::now(), std::min(Clock::now() + kDrainGrace, deadline));
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) {
    r.exitCode = static_cast<int>(code);
  } else {
    r.fail(ProcessResult::Failure::Wait, win32::error_text(GetLastError()));
  }

  for (int i = 0; i < 2; ++i) {
    if (threads[i]) join_reader(threads[i].get(), drainUntil);
  }
  {
    std::lock_guard lock(readers[0]->mutex);
    r.out = readers[0]->data;
    r.outCut = readers[0]->cut;
    if (readers[0]->error) r.fail(ProcessResult::Failure::Read, *readers[0]->error);
  }
  {
    std::lock_guard lock(readers[1]->mutex);
    r.err = readers[1]->data;
    r.errCut = readers[1]->cut;
    if (readers[1]->error) r.fail(ProcessResult::Failure::Read, *readers[1]->error);
  }
  return r;
}

ShellInvocation shell_invocation(const std::string& command) {
  return {"powershell", {"-NoProfile", "-NonInteractive", "-Command", command}};
}

void keep_start_environment(const std::vector<std::string>& leaveOut) {
  std::vector<std::wstring> prefixes;
  for (const auto& p : leaveOut) prefixes.push_back(win32::widen(p));
  std::vector<std::wstring> kept;
  for (std::wstring& entry : environment_now()) {
    const std::wstring name = name_of(entry);
    const bool dropped = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::wstring& prefix) {
      return name.size() >= prefix.size() && same_name(name.substr(0, prefix.size()), prefix);
    });
    if (!dropped) kept.push_back(std::move(entry));
  }
  g_startEnvironment = std::move(kept);
}

void forget_start_environment() { g_startEnvironment.reset(); }

}  // namespace tavo::platform
