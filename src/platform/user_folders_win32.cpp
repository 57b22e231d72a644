/*
 * Reads the wide form of the variable, so characters outside the ANSI code page survive into the
 * UTF-8 result.
 */
#include "platform/user_folders.h"

#include <cstdlib>
#include <filesystem>

namespace tavo::platform {

std::string config_home() {
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  if (!appdata || !*appdata) return {};
  const std::u8string text = std::filesystem::path(appdata).u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tavo::platform
