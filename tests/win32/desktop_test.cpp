// What the Windows files read from and do to the desktop: the foreground window and idle time,
// the global shortcut, the taskbar style and the input region of a window and the notification
// balloon. Keys come from the X display Wine draws on (xdotool), as a user's would.
#include "activity/active_window_win32.h"
#include "platform/global_shortcut_win32.h"
#include "platform/input_region.h"
#include "platform/notifier.h"
#include "platform/process_runner.h"
#include "platform/window_state.h"
#include "win32_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using tavo::platform::KeyCombo;
using tavo::platform::KeyState;
using namespace tavo::win32test;
using namespace std::chrono_literals;

namespace {

// Runs xdotool on the X display of this Wine session (Wine starts Linux programs too).
tavo::platform::ProcessResult xdotool(std::vector<std::string> args) {
  tavo::platform::ProcessOptions o;
  o.program = "Z:\\usr\\bin\\xdotool";
  o.args = std::move(args);
  o.timeout = 10s;
  return tavo::platform::run_process(o);
}

// The X window Wine made for `hwnd`.
std::string x_window_of(HWND hwnd) {
  return std::to_string(reinterpret_cast<uintptr_t>(GetPropW(hwnd, L"__wine_x11_whole_window")));
}

// A property of the X window of `hwnd` as xprop prints it. A Linux program started from Wine
// writes to no Windows pipe, so its output goes through a file.
std::string x_property(HWND hwnd, const std::string& name) {
  TempDir dir(L"xprop");
  const std::filesystem::path out = dir.path() / L"out.txt";
  const std::filesystem::path done = dir.path() / L"done";
  char unixOut[4096] = {}, unixDone[4096] = {};
  // The Linux paths of the two files: Wine maps Z: to the root folder only; the temporary folder
  // lies in the prefix, so ask Wine.
  auto unix_path = [](const std::filesystem::path& p, char* buf) {
    using Fn = char*(CDECL*)(LPCWSTR);
    static Fn fn = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!fn) return false;
    char* s = fn(p.c_str());
    if (!s) return false;
    strncpy(buf, s, 4095);
    HeapFree(GetProcessHeap(), 0, s);
    return true;
  };
  if (!unix_path(out, unixOut) || !unix_path(dir.path(), unixDone)) return "no Linux path";
  tavo::platform::ProcessOptions o;
  o.program = "Z:\\bin\\sh";
  o.args = {"-c", "xprop -id " + x_window_of(hwnd) + " " + name + " > '" + unixOut + "' 2>&1; touch '" +
                      std::string(unixDone) + "/done'"};
  if (!tavo::platform::run_process(o).started()) return "xprop did not start";
  for (int i = 0; i < 300 && !std::filesystem::exists(done); ++i) Sleep(10);
  return read_bytes(out);
}

const KeyCombo kCtrlShiftSpace{true, true, false, false, ' '};

}  // namespace

TEST(ActiveWindow, ReportsTheForegroundWindowsTitleAndProgram) {
  TestWindow window(L"Tugas \u2713 \u2014 uji jendela \U0001F98A");
  ASSERT_NE(window.get(), nullptr);
  ASSERT_EQ(GetForegroundWindow(), window.get());
  const tavo::ActiveWindowInfo info = tavo::Win32ActiveWindowProbe().read();
  EXPECT_EQ(info.title, "Tugas ✓ — uji jendela 🦊");
  EXPECT_EQ(info.process, "win32_tests.exe");
}

TEST(ActiveWindow, IdleTimeGrowsWithoutInputAndStartsAgainWithIt) {
  TestWindow window(L"Idle");
  ASSERT_EQ(GetForegroundWindow(), window.get());
  tavo::Win32ActiveWindowProbe probe;
  // Input on the display (the pointer moved over the window) sets the idle time back.
  ASSERT_TRUE(xdotool({"mousemove", "--window", x_window_of(window.get()), "50", "60"}).started());
  TestWindow::pump(100);
  const uint32_t first = probe.read().idleMs;
  EXPECT_LT(first, 2000u);
  Sleep(700);
  const uint32_t later = probe.read().idleMs;
  EXPECT_GE(later, first + 600) << "idle " << first << " ms, then " << later << " ms";
  ASSERT_TRUE(xdotool({"mousemove", "--window", x_window_of(window.get()), "80", "90"}).started());
  TestWindow::pump(100);
  EXPECT_LT(probe.read().idleMs, later);
}

TEST(ActiveWindow, Utf16TextBecomesUtf8WithBrokenPairsReplaced) {
  struct Case {
    std::wstring units;
    std::string utf8;
  };
  const std::vector<Case> cases{
      {L"", ""},
      {L"Code.exe", "Code.exe"},
      {L"\u00e9\u2713", "é✓"},
      {L"\U0001F98A", "🦊"},
      {std::wstring(1, wchar_t(0xD83E)), "\xEF\xBF\xBD"},
      {std::wstring(1, wchar_t(0xDD8A)) + L"x", "\xEF\xBF\xBDx"},
      {std::wstring{wchar_t(0xD83E), L'a', wchar_t(0xDD8A)}, "\xEF\xBF\xBD" "a" "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavo::utf16_to_utf8(c.units.data(), c.units.size()), c.utf8);
  }
}

TEST(GlobalShortcut, RegistersOnceAndASecondRegistrationClashes) {
  tavo::platform::Win32Shortcuts first;
  ASSERT_TRUE(first.add(kCtrlShiftSpace, [](const KeyCombo&, KeyState) {}));
  tavo::platform::Win32Shortcuts second;
  EXPECT_FALSE(second.add(kCtrlShiftSpace, [](const KeyCombo&, KeyState) {}));
  EXPECT_TRUE(second.add(KeyCombo{true, false, true, false, 'k'}, [](const KeyCombo&, KeyState) {}));
  first.removeAll();
  EXPECT_TRUE(second.add(kCtrlShiftSpace, [](const KeyCombo&, KeyState) {}));  // free again
}

TEST(GlobalShortcut, TheKeysOnTheDisplayRunTheHandler) {
  TestWindow window(L"Shortcut");
  ASSERT_EQ(GetForegroundWindow(), window.get());
  tavo::platform::Win32Shortcuts shortcuts;
  std::vector<KeyCombo> fired;
  ASSERT_TRUE(shortcuts.add(kCtrlShiftSpace, [&](const KeyCombo& c, KeyState s) {
    EXPECT_EQ(s, KeyState::Pressed);
    fired.push_back(c);
  }));
  const KeyCombo ctrlAltK{true, false, true, false, 'k'};
  ASSERT_TRUE(shortcuts.add(ctrlAltK, [&](const KeyCombo& c, KeyState) { fired.push_back(c); }));

  const auto r = xdotool({"key", "--window", x_window_of(window.get()), "--clearmodifiers", "ctrl+shift+space", "space",
                          "ctrl+alt+k"});
  ASSERT_TRUE(r.started()) << *r.startError;

  // The event loop hands every message to the shortcuts first, as the program's native filter does.
  int others = 0;
  const ULONGLONG until = GetTickCount64() + 3000;
  while (fired.size() < 2 && GetTickCount64() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (shortcuts.handleNativeMessage(&msg)) continue;
      if (msg.message == WM_HOTKEY) ++others;
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], kCtrlShiftSpace);
  EXPECT_EQ(fired[1], ctrlAltK);
  EXPECT_EQ(others, 0);
  MSG foreign{};
  foreign.message = WM_HOTKEY;
  foreign.wParam = 12345;
  EXPECT_FALSE(shortcuts.handleNativeMessage(&foreign));
  EXPECT_FALSE(shortcuts.handleNativeMessage(nullptr));
}

TEST(WindowState, ToolWindowStyleKeepsAWindowOutOfTheTaskbar) {
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "shown" : "not shown yet");
    TestWindow window(L"Rubah", mapped);
    HWND hwnd = window.get();
    ASSERT_NE(hwnd, nullptr);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_APPWINDOW);
    const uint64_t id = reinterpret_cast<uintptr_t>(hwnd);
    tavo::platform::set_skip_taskbar(id, true, mapped);
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(style & WS_EX_APPWINDOW);
    if (mapped) {
      // Wine tells the window manager through the window's X state.
      TestWindow::pump(200);
      const std::string state = x_property(hwnd, "_NET_WM_STATE");
      EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    }
    tavo::platform::set_skip_taskbar(id, false, mapped);
    style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_FALSE(style & WS_EX_TOOLWINDOW);
  }
  // No window, or one that is gone: nothing happens.
  tavo::platform::set_skip_taskbar(0, true, true);
  HWND gone;
  {
    TestWindow window(L"Gone", false);
    gone = window.get();
  }
  tavo::platform::set_skip_taskbar(reinterpret_cast<uintptr_t>(gone), true, true);
}

TEST(InputRegion, APointOutsideTheRegionIsNotTheWindowsAndTheWholeWindowComesBack) {
  TestWindow window(L"Rubah besar");
  HWND hwnd = window.get();
  ASSERT_NE(hwnd, nullptr);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  const POINT inside{r.left + 30, r.top + 40};
  const POINT outside{r.left + 200, r.top + 150};
  const uint64_t id = reinterpret_cast<uintptr_t>(hwnd);
  ASSERT_EQ(WindowFromPoint(outside), hwnd);
  // two rectangles: the point at 30, 40 lies in the first, the one at 200, 150 in neither
  tavo::platform::set_input_region(id, std::vector<tavo::platform::InputRect>{{10, 20, 50, 50}, {300, 0, 20, 20}});
  TestWindow::pump(100);
  EXPECT_EQ(WindowFromPoint(inside), hwnd);
  EXPECT_NE(WindowFromPoint(outside), hwnd);
  RECT box{};
  EXPECT_EQ(GetWindowRgnBox(hwnd, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.right, 320);
  tavo::platform::set_input_region(id, std::nullopt);
  TestWindow::pump(100);
  EXPECT_EQ(WindowFromPoint(outside), hwnd);
  EXPECT_EQ(GetWindowRgnBox(hwnd, &box), ERROR);
  // No window: nothing happens.
  tavo::platform::set_input_region(0, std::vector<tavo::platform::InputRect>{});
}

TEST(Notifier, ShowsABalloonAndAnswersOnceEachTime) {
  auto notifier = tavo::platform::make_platform_notifier("Tavo Doroz", "");
  EXPECT_EQ(notifier->permissionState(), "granted");
  EXPECT_EQ(notifier->requestPermission(), "granted");
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    notifier->show("Pengingat " + std::to_string(i), "Waktunya cek tugas \u2713", [&](std::string error) {
      std::lock_guard lock(m);
      answers.push_back(std::move(error));
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 15s, [&] { return answers.size() == 3; })) << answers.size() << " answers";
  for (const auto& a : answers) EXPECT_EQ(a, "");
  lock.unlock();
  Sleep(300);
  lock.lock();
  EXPECT_EQ(answers.size(), 3u);  // none answered twice
}
