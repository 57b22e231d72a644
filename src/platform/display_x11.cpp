/*
 * Opens one shared connection on first use and counts X errors by swapping Xlib's process-wide
 * error handler, which the mutex guards; `requests` must not call with_x_errors_counted again.
 */
#include "platform/display_x11.h"

#include <cstdlib>
#include <mutex>

namespace tavo::platform {

namespace {
std::mutex g_errorsMutex;
int g_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++g_errors;
  return 0;
}
}  // namespace

Display* x11_display() {
  static std::once_flag once;
  static Display* d = nullptr;
  std::call_once(once, [] {
    const char* name = std::getenv("DISPLAY");
    if (name && *name) d = XOpenDisplay(nullptr);
  });
  return d;
}

int with_x_errors_counted(Display* d, const std::function<void()>& requests) {
  std::lock_guard lock(g_errorsMutex);
  // Errors of earlier requests reach the previous handler before counting starts.
  XSync(d, False);
  g_errors = 0;
  auto previous = XSetErrorHandler(count_error);
  requests();
  XSync(d, False);
  XSetErrorHandler(previous);
  return g_errors;
}

}  // namespace tavo::platform
