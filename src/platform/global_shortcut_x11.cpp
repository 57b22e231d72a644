// X11: XGrabKey on the root window over a connection of our own, polled by a QSocketNotifier on the
// event-loop thread. The grab covers the NumLock and CapsLock variants of the combination, since X
// matches modifiers exactly.
#include "platform/global_shortcut.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace tavo::platform {

namespace {

int g_grab_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++g_grab_errors;
  return 0;
}

class X11Shortcuts : public GlobalShortcuts {
 public:
  X11Shortcuts() {
    const char* name = std::getenv("DISPLAY");
    if (name && *name) display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    // Key repeat while the keys are held gives presses only, not release/press pairs.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
  }

  ~X11Shortcuts() override {
    removeAll();
    notifier_.reset();
    if (display_) XCloseDisplay(display_);
  }

  bool add(const KeyCombo& combo, Handler handler) override {
    if (!display_) return false;
    const KeySym sym = combo.key == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(combo.key));
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) return false;
    unsigned int mods = 0;
    if (combo.ctrl) mods |= ControlMask;
    if (combo.shift) mods |= ShiftMask;
    if (combo.alt) mods |= Mod1Mask;
    if (combo.meta) mods |= Mod4Mask;
    const Window root = DefaultRootWindow(display_);
    // A grab held by another program fails with BadAccess, reported asynchronously: count errors
    // around our own requests instead of letting Xlib's default handler end the program.
    XSync(display_, False);
    g_grab_errors = 0;
    auto previous = XSetErrorHandler(count_error);
    for (unsigned int extra : {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)}) {
      XGrabKey(display_, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display_, False);
    XSetErrorHandler(previous);
    const bool ok = g_grab_errors == 0;
    if (!ok) {
      for (unsigned int extra : {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)}) {
        XUngrabKey(display_, code, mods | extra, root);
      }
      XSync(display_, False);
      return false;
    }
    // The grab alone delivers this combination's press and release to us; no other key of the
    // desktop is selected.
    grabs_.push_back({code, mods, combo, std::move(handler)});
    return true;
  }

  void removeAll() override {
    if (!display_) return;
    const Window root = DefaultRootWindow(display_);
    for (const auto& g : grabs_) {
      for (unsigned int extra : {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)}) {
        XUngrabKey(display_, g.code, g.mods | extra, root);
      }
    }
    grabs_.clear();
    XFlush(display_);
  }

 private:
  struct Grab {
    KeyCode code;
    unsigned int mods;
    KeyCombo combo;
    Handler handler;
  };

  void drain() {
    while (XPending(display_) > 0) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      const unsigned int state = ev.xkey.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
      for (const auto& g : grabs_) {
        if (g.code == ev.xkey.keycode && g.mods == state) {
          g.handler(g.combo, ev.type == KeyPress ? KeyState::Pressed : KeyState::Released);
        }
      }
    }
  }

  Display* display_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() { return std::make_unique<X11Shortcuts>(); }

}  // namespace tavo::platform
