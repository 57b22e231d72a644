// The Win32 probe of the foreground window. Free of Qt; built with the Windows toolchain.
#pragma once

#include "activity/active_window_probe.h"

#include <string>

namespace tavo {

class Win32ActiveWindowProbe : public ActiveWindowProbe {
 public:
  ActiveWindowInfo read() override;
};

// UTF-16 units to UTF-8, each ill-formed sequence (a lone surrogate) becoming U+FFFD.
std::string utf16_to_utf8(const wchar_t* units, size_t count);

}  // namespace tavo
