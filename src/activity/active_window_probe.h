// The foreground window as the activity watcher sees it: its program's file name, its title and
// the time since the last keyboard or mouse input. One interface, one implementation per system
// (X11 on Linux, Win32 on Windows). A probe only reads the system and never fails: whatever cannot
// be read comes back empty or 0.
//
// Free of Qt and of JSON so the Win32 implementation compiles on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavo {

struct ActiveWindowInfo {
  std::string process;  // file name of the program image, e.g. "Code.exe"; empty when unknown
  std::string title;    // UTF-8; empty when the window has none or it cannot be read
  uint32_t idleMs = 0;  // milliseconds since the last input; 0 when unknown or when there is no window
};

class ActiveWindowProbe {
 public:
  virtual ~ActiveWindowProbe() = default;
  virtual ActiveWindowInfo read() = 0;
};

// The probe of the system the program was built for.
std::unique_ptr<ActiveWindowProbe> make_active_window_probe();

// The part of a path after its last "/" or "\": the whole text when it has neither, an empty text
// when the path ends with one.
inline std::string process_file_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace tavo
