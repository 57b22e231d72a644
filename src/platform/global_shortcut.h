// System-wide keyboard shortcuts, one interface for every platform: X11 (key grab on the root
// window over a connection of its own, global_shortcut_x11.cpp) and Windows (RegisterHotKey,
// global_shortcut_win32.h; its WM_HOTKEY messages arrive through handleNativeMessage).
#pragma once

#include <functional>
#include <memory>

namespace tavo::platform {

struct KeyCombo {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  // A printable key by its character in lower case, or ' ' for Space.
  char key = ' ';
  bool operator==(const KeyCombo&) const = default;
};

enum class KeyState { Pressed, Released };

class GlobalShortcuts {
 public:
  using Handler = std::function<void(const KeyCombo&, KeyState)>;
  virtual ~GlobalShortcuts() = default;
  // Grabs the combination for the whole desktop; false when it could not (another program holds it,
  // no display). Events are delivered on the thread that owns the event loop (the GUI thread).
  virtual bool add(const KeyCombo& combo, Handler handler) = 0;
  virtual void removeAll() = 0;
  // A native message of the event loop (Windows: a MSG*). True when it was one of ours and its
  // handler ran. The X11 implementation reads its own connection and takes none.
  virtual bool handleNativeMessage(const void* message) {
    (void)message;
    return false;
  }
};

// The implementation for the running platform; never null (it may fail every `add`).
std::unique_ptr<GlobalShortcuts> make_global_shortcuts();

}  // namespace tavo::platform
