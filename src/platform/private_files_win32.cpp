// Windows: the roaming application data folder carries an access list that admits only its user
// (and the system and administrators), and what is made inside inherits it: nothing to tighten, so
// a folder or file is only created.
#include "platform/private_files.h"

#include "platform/wide_text_win32.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tavo::platform {

std::string ensure_private_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(std::u8string(dir.begin(), dir.end())), ec);
  return ec ? dir + ": " + ec.message() : std::string();
}

std::string ensure_private_file(const std::string& file, bool create) {
  if (!create) return {};
  HANDLE h = CreateFileW(win32::widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return file + ": " + win32::error_text(GetLastError());
  CloseHandle(h);
  return {};
}

}  // namespace tavo::platform
