// Windows: system-wide shortcuts with RegisterHotKey. Free of Qt: the program's native event
// filter hands every thread message to `handleMessage`, which answers WM_HOTKEY for our ids.
#pragma once

#include "platform/global_shortcut.h"

#include <windows.h>

#include <vector>

namespace tavo::platform {

class Win32Shortcuts : public GlobalShortcuts {
 public:
  ~Win32Shortcuts() override;
  bool add(const KeyCombo& combo, Handler handler) override;
  void removeAll() override;
  // True when `msg` was one of our hot keys (and its handler ran).
  bool handleMessage(const MSG& msg);
  bool handleNativeMessage(const void* message) override {
    return message && handleMessage(*static_cast<const MSG*>(message));
  }

 private:
  struct Entry {
    int id;
    KeyCombo combo;
    Handler handler;
  };
  std::vector<Entry> entries_;
  int nextId_ = 0x7A00;
};

}  // namespace tavo::platform
