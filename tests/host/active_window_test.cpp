#include "activity/active_window_probe.h"
#include "activity/active_window_x11.h"
#include "commands/command_bodies.h"
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using tavo::ActiveWindowInfo;
using tavo::X11ActiveWindowProbe;
using namespace std::chrono_literals;

namespace {

// An X server of the test's own, without a window manager: nothing else draws on it, so what is
// active there is exactly what the test says.
//
// Xvfb writes its display number to fd 3 once it is ready. The pipe is close-on-exec, so that a
// child forked at the same moment by another thread of this process cannot keep its write end
// open (which would leave the read below waiting forever); only our Xvfb gets it, as fd 3. The
// read also gives up after a while, should Xvfb never answer.
class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on: the parent may have other threads.
      if (fds[1] == 3) {
        ::fcntl(3, F_SETFD, 0);  // dup2 onto itself would leave close-on-exec set
      } else {
        ::dup2(fds[1], 3);  // the new descriptor does not inherit close-on-exec
      }
      const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (devnull >= 0) {
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    std::string number;
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char c;
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || c == '\n') break;
      number.push_back(c);
    }
    ::close(fds[0]);
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) name_ = ":" + number;
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

std::string own_program_name() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? tavo::process_file_name(std::string_view(buf, static_cast<size_t>(n))) : std::string();
}

Window make_window(Display* d, const char* utf8Title, std::optional<long> pid) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  if (utf8Title) {
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8Title),
                    static_cast<int>(std::char_traits<char>::length(utf8Title)));
  }
  if (pid) {
    long value = *pid;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  }
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

// What a window manager does when a window gets the focus.
void set_active(Display* d, Window w) {
  long value = static_cast<long>(w);
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  XSync(d, False);
}

int g_previousHandlerCalls = 0;
int previous_handler(Display*, XErrorEvent*) {
  ++g_previousHandlerCalls;
  return 0;
}

}  // namespace

TEST(ActiveWindow, ProcessFileNameTakesThePartAfterTheLastSeparator) {
  EXPECT_EQ(tavo::process_file_name("C:\\Program Files\\Code\\Code.exe"), "Code.exe");
  EXPECT_EQ(tavo::process_file_name("/usr/bin/firefox-esr"), "firefox-esr");
  EXPECT_EQ(tavo::process_file_name("mixed/dir\\WINWORD.EXE"), "WINWORD.EXE");
  EXPECT_EQ(tavo::process_file_name("plain"), "plain");
  EXPECT_EQ(tavo::process_file_name("/usr/bin/"), "");
  EXPECT_EQ(tavo::process_file_name(""), "");
}

TEST(ActiveWindow, NoDisplayGivesTheEmptyRecord) {
  const ActiveWindowInfo unreachable = X11ActiveWindowProbe(":64999").read();
  EXPECT_EQ(unreachable.process, "");
  EXPECT_EQ(unreachable.title, "");
  EXPECT_EQ(unreachable.idleMs, 0u);

  // A Wayland-only session: no DISPLAY at all.
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  const auto answer = tavo::active_window();
  // The same through the dispatcher, as a page calls it.
  std::optional<tavo::CommandAnswer> dispatched;
  tavo::CommandCall call;
  call.name = "active_window";
  call.argsJson = "{}";
  call.windowLabel = "fox";
  call.answer = [&dispatched](tavo::CommandAnswer a) { dispatched = std::move(a); };
  EXPECT_TRUE(tavo::dispatch_command(std::move(call)));
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
  // As the page receives it: the members in the record's order.
  EXPECT_EQ(answer.dump(), R"({"process":"","title":"","idleMs":0})");
  ASSERT_TRUE(dispatched.has_value());
  EXPECT_TRUE(dispatched->ok);
  EXPECT_EQ(dispatched->value.dump(), R"({"process":"","title":"","idleMs":0})");
}

// Sets environment variables for one scope and puts the old values back.
class EnvScope {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ActiveWindow, AWaylandSessionGivesTheEmptyRecord) {
  PrivateXServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  set_active(d, make_window(d, "jendela X", ::getpid()));

  struct Case {
    const char* waylandDisplay;
    const char* sessionType;
    bool seen;
  } cases[] = {{nullptr, nullptr, true},       {nullptr, "x11", true},          {"wayland-0", nullptr, false},
               {nullptr, "wayland", false},     {"", "tty", true}};
  for (const auto& c : cases) {
    EnvScope env;
    env.set("DISPLAY", server.name().c_str());
    env.set("WAYLAND_DISPLAY", c.waylandDisplay);
    env.set("XDG_SESSION_TYPE", c.sessionType);
    const ActiveWindowInfo info = tavo::make_active_window_probe()->read();
    EXPECT_EQ(info.title, c.seen ? "jendela X" : "") << (c.waylandDisplay ? c.waylandDisplay : "-") << " "
                                                      << (c.sessionType ? c.sessionType : "-");
    if (!c.seen) {
      EXPECT_EQ(info.process, "");
      EXPECT_EQ(info.idleMs, 0u);
    }
  }
  XCloseDisplay(d);
}

TEST(ActiveWindow, NoActiveWindowGivesTheEmptyRecord) {
  PrivateXServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const ActiveWindowInfo info = X11ActiveWindowProbe(server.name()).read();
  EXPECT_EQ(info.process, "");
  EXPECT_EQ(info.title, "");
  EXPECT_EQ(info.idleMs, 0u);
}

TEST(ActiveWindow, OwnWindowGivesItsUtf8TitleProcessAndIdleTime) {
  PrivateXServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  const char* title = "Skripsi_Bab2.docx \xE2\x80\x94 Caf\xC3\xA9 \xF0\x9F\xA6\x8A";
  const Window w = make_window(d, title, ::getpid());
  set_active(d, w);
  std::this_thread::sleep_for(100ms);

  const ActiveWindowInfo info = X11ActiveWindowProbe(server.name()).read();
  EXPECT_EQ(info.title, title);
  EXPECT_EQ(info.process, own_program_name());
  EXPECT_FALSE(info.process.empty());
  EXPECT_GE(info.idleMs, 50u);  // no input has ever reached this server
  EXPECT_LT(info.idleMs, 600000u);
  XCloseDisplay(d);
}

TEST(ActiveWindow, AProgramWhoseFileWasReplacedKeepsItsName) {
  PrivateXServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  // A running program whose file is gone, as after an upgrade of the package it came from.
  char dirTemplate[] = "/tmp/tavo-probe-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string exe = std::string(dirTemplate) + "/tavo-upgraded";
  ASSERT_EQ(std::system(("cp /bin/sleep '" + exe + "'").c_str()), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(exe.c_str(), "tavo-upgraded", "30", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  // Wait until the child runs the copy, then remove the file.
  const std::string link = "/proc/" + std::to_string(child) + "/exe";
  for (int i = 0; i < 200; ++i) {
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == exe) break;
    std::this_thread::sleep_for(10ms);
  }
  ::unlink(exe.c_str());
  ::rmdir(dirTemplate);

  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  set_active(d, make_window(d, "lama", child));
  const ActiveWindowInfo info = X11ActiveWindowProbe(server.name()).read();
  EXPECT_EQ(info.process, "tavo-upgraded");
  XCloseDisplay(d);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(ActiveWindow, LatinOneWmNameIsTheFallbackAndAMissingPidGivesNoProcess) {
  PrivateXServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  const Window w = make_window(d, nullptr, std::nullopt);
  XStoreName(d, w, "Caf\xE9 lama");  // WM_NAME as STRING (Latin-1)
  set_active(d, w);

  const ActiveWindowInfo info = X11ActiveWindowProbe(server.name()).read();
  EXPECT_EQ(info.title, "Caf\xC3\xA9 lama");
  EXPECT_EQ(info.process, "");
  XCloseDisplay(d);
}

TEST(ActiveWindow, InvalidUtf8TitleIsRepairedForJson) {
  PrivateXServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  set_active(d, make_window(d, "bad \xFF title", std::nullopt));
  const ActiveWindowInfo info = X11ActiveWindowProbe(server.name()).read();
  EXPECT_EQ(info.title, "bad \xEF\xBF\xBD title");
  XCloseDisplay(d);
}

TEST(ActiveWindow, AWindowThatIsGoneDoesNotEndTheProgram) {
  PrivateXServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  XErrorHandler before = XSetErrorHandler(previous_handler);

  const Window w = make_window(d, "sebentar", ::getpid());
  set_active(d, w);
  XDestroyWindow(d, w);
  XSync(d, False);

  // Xlib's default handler would exit on the BadWindow these provoke.
  for (const unsigned long id : {static_cast<unsigned long>(w), 0x7ffffffful, 0x1ul}) {
    const ActiveWindowInfo info = X11ActiveWindowProbe::describe_window(d, id);
    EXPECT_EQ(info.title, "") << id;
    EXPECT_EQ(info.process, "") << id;
  }
  // The root still names the destroyed window as active.
  const ActiveWindowInfo stale = X11ActiveWindowProbe(server.name()).read();
  EXPECT_EQ(stale.title, "");
  EXPECT_EQ(stale.process, "");

  // The program's own handler is back in place, and it saw none of the probe's errors.
  EXPECT_EQ(XSetErrorHandler(before), previous_handler);
  EXPECT_EQ(g_previousHandlerCalls, 0);
  XCloseDisplay(d);
}

TEST(ActiveWindow, WindowActivatedByTheWindowManagerIsSeen) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no desktop (run under scripts/with-display.sh)";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                       XA_WINDOW, &type, &format, &count, &after, &data);
    const bool wm = data && count == 1;
    if (data) XFree(data);
    if (!wm) {
      XCloseDisplay(d);
      GTEST_SKIP() << "no EWMH window manager on this display";
    }
  }
  const std::string title = "Tavo probe \xE2\x80\x94 " + std::to_string(::getpid());
  const Window w = make_window(d, title.c_str(), ::getpid());

  // Ask the window manager to activate it, as a pager would, until it has (other windows may be
  // opened on the same desktop by tests running beside this one).
  ActiveWindowInfo info;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    std::this_thread::sleep_for(100ms);
    info = tavo::make_active_window_probe()->read();
    if (info.title == title) break;
  }
  EXPECT_EQ(info.title, title);
  EXPECT_EQ(info.process, own_program_name());
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}
