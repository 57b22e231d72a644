/*
 * Registers each hot key under an id of its own and finds the handler again by the id that
 * WM_HOTKEY carries in wParam. Windows ties a hot key to the registering thread, so add, removeAll
 * and the destructor belong on the same one.
 */
#include "platform/global_shortcut_win32.h"

#include <memory>
#include <utility>

namespace tavo::platform {

Win32Shortcuts::~Win32Shortcuts() { removeAll(); }

bool Win32Shortcuts::add(const KeyCombo& combo, Handler handler) {
  // Holding the keys down sends no repeated messages.
  UINT mods = MOD_NOREPEAT;
  if (combo.ctrl) mods |= MOD_CONTROL;
  if (combo.shift) mods |= MOD_SHIFT;
  if (combo.alt) mods |= MOD_ALT;
  if (combo.meta) mods |= MOD_WIN;
  UINT vk = 0;
  if (combo.key == ' ') {
    vk = VK_SPACE;
  } else {
    // The low byte is the virtual key; -1 means the keyboard layout has no key for the character.
    const SHORT scan = VkKeyScanW(static_cast<WCHAR>(static_cast<unsigned char>(combo.key)));
    if (scan == -1) return false;
    vk = LOBYTE(scan);
  }
  // A failed registration uses up its id too.
  const int id = nextId_++;
  // Registered for the calling thread (the GUI thread): WM_HOTKEY arrives in its message queue.
  if (!RegisterHotKey(nullptr, id, mods, vk)) return false;
  entries_.push_back({id, combo, std::move(handler)});
  return true;
}

void Win32Shortcuts::removeAll() {
  for (const auto& e : entries_) UnregisterHotKey(nullptr, e.id);
  entries_.clear();
}

bool Win32Shortcuts::handleMessage(const MSG& msg) {
  if (msg.message != WM_HOTKEY) return false;
  for (const auto& e : entries_) {
    if (static_cast<WPARAM>(e.id) == msg.wParam) {
      // RegisterHotKey reports presses only.
      e.handler(e.combo, KeyState::Pressed);
      return true;
    }
  }
  return false;
}

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() { return std::make_unique<Win32Shortcuts>(); }

}  // namespace tavo::platform
