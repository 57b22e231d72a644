// X11 implementation of the active-window probe.
#include "activity/active_window_x11.h"

#include "core/utf8_text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <string>
#include <vector>

namespace tavo {
namespace {

// Xlib's default error handler ends the program. A window may close between reading the active
// window id and reading its properties, so every probe runs under a handler that only counts.
// The handler is process-wide; the mutex keeps probes from swapping it under each other.
std::mutex g_probeMutex;
int g_xErrors = 0;

int count_x_error(Display*, XErrorEvent*) {
  ++g_xErrors;
  return 0;
}

class ErrorHandlerScope {
 public:
  ErrorHandlerScope() : lock_(g_probeMutex), previous_(XSetErrorHandler(count_x_error)) {}
  ~ErrorHandlerScope() { XSetErrorHandler(previous_); }

 private:
  std::lock_guard<std::mutex> lock_;
  XErrorHandler previous_;
};

// One property as raw items; empty when it is missing, of another type, or the window is gone.
struct Property {
  std::vector<unsigned char> bytes;  // format 8
  std::vector<unsigned long> items;  // format 32 (Xlib hands these over as longs)
  bool found = false;
};

Property get_property(Display* d, Window w, Atom name, Atom type) {
  Property p;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int before = g_xErrors;
  // At most 64 KiB: more than any title needs.
  const int rc = XGetWindowProperty(d, w, name, 0, 16384, False, type, &actualType, &actualFormat, &count, &after, &data);
  if (rc == Success && g_xErrors == before && data && actualType == type) {
    if (actualFormat == 8) {
      p.bytes.assign(data, data + count);
      p.found = true;
    } else if (actualFormat == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      p.items.assign(longs, longs + count);
      p.found = true;
    }
  }
  if (data) XFree(data);
  return p;
}

std::string latin1_to_utf8(const unsigned char* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Cuts at the first NUL: some clients store a terminator in the property.
std::string until_nul(const std::string& s) { return s.substr(0, s.find('\0')); }

std::string read_title(Display* d, Window w) {
  const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Property p = get_property(d, w, netWmName, utf8);
  if (p.found && !p.bytes.empty()) {
    return sanitize_utf8(until_nul(std::string(p.bytes.begin(), p.bytes.end())));
  }
  // WM_NAME: Latin-1 (STRING), UTF-8, or compound text that Xlib converts for us.
  XTextProperty text{};
  const int before = g_xErrors;
  if (!XGetWMName(d, w, &text) || g_xErrors != before || !text.value) {
    if (text.value) XFree(text.value);
    return {};
  }
  std::string title;
  if (text.encoding == XA_STRING && text.format == 8) {
    title = latin1_to_utf8(text.value, text.nitems);
  } else if (text.encoding == utf8 && text.format == 8) {
    title = std::string(reinterpret_cast<const char*>(text.value), text.nitems);
  } else {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list && count > 0 && list[0]) {
      title = list[0];
    }
    if (list) XFreeStringList(list);
  }
  XFree(text.value);
  return sanitize_utf8(until_nul(title));
}

std::string read_process(Display* d, Window w) {
  const Atom netWmPid = XInternAtom(d, "_NET_WM_PID", False);
  Property p = get_property(d, w, netWmPid, XA_CARDINAL);
  if (!p.found || p.items.empty()) return {};
  const unsigned long pid = p.items[0] & 0xFFFFFFFFul;
  if (pid == 0) return {};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  std::string_view path(buf.data(), static_cast<size_t>(n));
  // A program whose file was replaced while it runs (an upgrade) reads as "<path> (deleted)":
  // the program is still the same one.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) {
    path.remove_suffix(kDeleted.size());
  }
  return sanitize_utf8(process_file_name(path));
}

uint32_t read_idle_ms(Display* d) {
  int eventBase = 0, errorBase = 0;
  if (!XScreenSaverQueryExtension(d, &eventBase, &errorBase)) return 0;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return 0;
  const int before = g_xErrors;
  uint32_t idle = 0;
  if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) && g_xErrors == before) {
    idle = static_cast<uint32_t>(info->idle);  // wraps like a 32-bit tick count
  }
  XFree(info);
  return idle;
}

ActiveWindowInfo describe_locked(Display* d, Window w) {
  ActiveWindowInfo info;
  if (!d || w == None) return info;
  info.title = read_title(d, w);
  info.process = read_process(d, w);
  return info;
}

}  // namespace

X11ActiveWindowProbe::X11ActiveWindowProbe(std::string displayName) : displayName_(std::move(displayName)) {}

ActiveWindowInfo X11ActiveWindowProbe::describe_window(_XDisplay* display, unsigned long window) {
  ErrorHandlerScope scope;
  ActiveWindowInfo info = describe_locked(display, window);
  if (display) XSync(display, False);  // collect late errors while our handler is still in place
  return info;
}

// A Wayland session: X (through its compatibility server, when there is one) sees only the X
// programs, not the window the user actually works in, so there is nothing reliable to read.
static bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

ActiveWindowInfo X11ActiveWindowProbe::read() {
  ActiveWindowInfo info;
  if (displayName_.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (!env || !*env) return info;      // no X display
    if (wayland_session()) return info;  // the empty record, as on a Wayland-only session
  }

  ErrorHandlerScope scope;
  Display* d = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
  if (!d) return info;
  const Atom netActive = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  Property active = get_property(d, DefaultRootWindow(d), netActive, XA_WINDOW);
  const Window w = active.found && !active.items.empty() ? static_cast<Window>(active.items[0]) : None;
  if (w != None) {
    info = describe_locked(d, w);
    info.idleMs = read_idle_ms(d);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return info;
}

std::unique_ptr<ActiveWindowProbe> make_active_window_probe() { return std::make_unique<X11ActiveWindowProbe>(); }

}  // namespace tavo
