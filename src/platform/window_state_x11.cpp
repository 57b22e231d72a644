#include "platform/window_state.h"

#include "platform/display_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace tavo::platform {

void set_skip_taskbar(uint64_t window, bool skip, bool mapped) {
  Display* d = x11_display();
  if (!d || window == 0) return;
  const Window w = static_cast<Window>(window);
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom taskbar = XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False);
  const Atom pager = XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False);
  if (mapped) {
    // A mapped window asks the window manager (EWMH client message to the root window).
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = state;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    ev.xclient.data.l[1] = static_cast<long>(taskbar);
    ev.xclient.data.l[2] = static_cast<long>(pager);
    ev.xclient.data.l[3] = 1;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  } else {
    // An unmapped window carries the state in its property; merge with what is there.
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data) {
      if (type == XA_ATOM && format == 32) {
        auto* list = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
          if (list[i] != taskbar && list[i] != pager) atoms.push_back(list[i]);
        }
      }
      XFree(data);
    }
    if (skip) {
      atoms.push_back(taskbar);
      atoms.push_back(pager);
    }
    XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
    // Qt reads this property on its own connection right after, merges its states (such as "above")
    // in and writes it back before mapping. The server orders requests only within a connection: a
    // change merely sent could still be handled after Qt's write and replace it. Wait until the
    // server has handled it.
    XSync(d, False);
    return;
  }
  XFlush(d);
}

}  // namespace tavo::platform
