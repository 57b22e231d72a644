// Notifications on Windows: a balloon of a notification-area icon of its own, owned by a hidden
// window on a thread of its own. Free of Qt.
#include "platform/notifier.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <thread>

namespace tavo::platform {
namespace {

constexpr UINT kIconId = 0x7A40;
constexpr UINT kCallbackMessage = WM_APP + 17;

// Measures first, then converts into a string of that size. The length is passed explicitly, so no
// terminating zero is counted; an empty text returns early because the system call rejects a
// length of 0.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string system_error_text(DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer, hence the pointer to a pointer and the LocalFree below.
  // Ignoring inserts matters because no arguments are passed for placeholders such as %1 in a
  // message.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n > 0 && buf) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(len > 0 ? len : 0));
    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  }
  if (buf) LocalFree(buf);
  // A code without a message text still gives something to show: 1234567 becomes "error 1234567".
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

// Copies at most `cap - 1` characters and ends the text.
template <size_t N>
void copy_text(wchar_t (&dst)[N], const std::wstring& src) {
  // One place is kept for the terminating zero: a 300-character source in a 256-element array
  // keeps 255.
  const size_t n = src.size() < N - 1 ? src.size() : N - 1;
  std::wmemcpy(dst, src.data(), n);
  dst[n] = L'\0';
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The hidden owner window and its icon, made once on their own thread with a message loop.
class BalloonHost {
 public:
  // Never deleted, so the detached window thread can use the object until the process ends.
  static BalloonHost& instance() {
    static BalloonHost* host = new BalloonHost();  // lives as long as the process
    return *host;
  }

  // The mutex is held to the end except while waiting, so notifications from several threads go
  // out one at a time and the icon is added once.
  bool show(const std::wstring& tip, const std::wstring& title, const std::wstring& body, std::string* error) {
    std::unique_lock lock(mutex_);
    if (!started_) {
      // Set before the thread runs and never cleared: a failed window creation is not tried again,
      // and later calls get the same startError_.
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    // Waiting releases the mutex, which run() needs to publish its result. ready_ becomes true on
    // failure too, so hwnd_ must be checked afterwards.
    ready_cv_.wait(lock, [this] { return ready_; });
    if (!hwnd_) {
      if (error) *error = startError_;
      return false;
    }
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd_;
    nid.uID = kIconId;
    if (!iconAdded_) {
      nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
      nid.uCallbackMessage = kCallbackMessage;
      nid.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
      copy_text(nid.szTip, tip);
      if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
        if (error) *error = "the notification area refused the icon";
        return false;
      }
      // Set only after success, so a refused icon is tried again by the next notification.
      iconAdded_ = true;
    }
    // Replaces the flags of the add, so only the balloon fields are applied; hWnd and uID identify
    // the icon.
    nid.uFlags = NIF_INFO;
    copy_text(nid.szInfoTitle, title);
    // An empty text would remove the balloon instead of showing one, hence the space.
    copy_text(nid.szInfo, body.empty() ? std::wstring(L" ") : body);
    nid.dwInfoFlags = NIIF_INFO;
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) {
      if (error) *error = system_error_text(GetLastError());
      return false;
    }
    return true;
  }

 private:
  void run() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"TavoDorozNotifier";
    RegisterClassExW(&wc);
    // Created on this thread because a window's messages go to the queue of the thread that made
    // it, which the loop below serves.
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    {
      std::lock_guard lock(mutex_);
      hwnd_ = hwnd;
      if (!hwnd) startError_ = system_error_text(GetLastError());
      ready_ = true;
    }
    ready_cv_.notify_all();
    if (!hwnd) return;
    MSG msg;
    // The result is 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // Guards all the fields below.
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool started_ = false;
  bool ready_ = false;
  bool iconAdded_ = false;
  HWND hwnd_ = nullptr;
  std::string startError_;
};

// Shows one notification (texts in UTF-8). False, with the system's description in `error`, when
// the icon or the balloon could not be shown.
bool show_balloon(const std::string& appName, const std::string& title, const std::string& body, std::string* error) {
  return BalloonHost::instance().show(widen(appName), widen(title), widen(body), error);
}

class Win32Notifier : public Notifier {
 public:
  explicit Win32Notifier(std::string appName) : appName_(std::move(appName)) {}
  // Windows asks no permission of a desktop program before it shows a notification.
  std::string permissionState() override { return "granted"; }
  std::string requestPermission() override { return "granted"; }
  void show(const std::string& title, const std::string& body, std::function<void(std::string)> done) override {
    // The first call waits for the window thread, so the work leaves the caller's thread. Texts
    // and callback are captured by value since the caller's references may be gone by then; `done`
    // runs on this new thread.
    std::thread([appName = appName_, title, body, done] {
      std::string error;
      if (show_balloon(appName, title, body, &error)) {
        done({});
      } else {
        done(notification_failed_text(error));
      }
    }).detach();
  }

 private:
  std::string appName_;
};

}  // namespace

std::unique_ptr<Notifier> make_platform_notifier(const std::string& appName, const std::string&) {
  return std::make_unique<Win32Notifier>(appName);
}

}  // namespace tavo::platform
